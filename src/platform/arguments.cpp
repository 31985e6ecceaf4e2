#include "platform/arguments.h"

namespace trawl {

Arguments::Arguments(int argc, char** argv) : pointers_(argv, argv + argc) {}

}  // namespace trawl
