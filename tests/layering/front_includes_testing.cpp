// Stands for a front file: the program never sees the test library.
#include "testing/streams.h"
