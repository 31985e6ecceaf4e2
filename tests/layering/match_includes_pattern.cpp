// Stands for a match file: the layers below it are in reach.
#include "pattern/template.h"
#include "platform/output.h"
