// Stands for a pattern file: the matcher is above it.
#include "match/record/matcher.h"
