/*
 * Passes main()'s argument vector through unchanged.
 */
#include "platform/arguments.h"

namespace trawl {

Arguments::Arguments(int argc, char** argv) : count_(argc), values_(argv) {}

// Pointers taken from values() stay valid across this call.
void Arguments::expand_names(std::size_t) {}

}  // namespace trawl
