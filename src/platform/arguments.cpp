#include "platform/arguments.h"

namespace trawl {

Arguments::Arguments(int argc, char** argv) : count_(argc), values_(argv) {}

}  // namespace trawl
