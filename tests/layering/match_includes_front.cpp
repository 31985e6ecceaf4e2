// Stands for a match file: the front is above it.
#include "front/options.h"
