// Stands for a platform file: the pattern layer is above it.
#include "pattern/template.h"
