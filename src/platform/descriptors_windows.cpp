#include "platform/descriptors.h"

#include <cerrno>

namespace trawl {

// Windows has no limit on open handles worth counting (millions per
// process), but every input is also a C runtime descriptor (so that the
// layers above hold an int, as on POSIX), and the runtime's table of those
// is fixed: 2048 in msvcrt, 8192 in the UCRT. A quarter of the smaller
// leaves room for anything else in the process that opens files; and
// since each thread keeps at most a window of 16 units, the share only
// binds past 32 threads, where more files open ahead would not go faster.
std::optional<std::size_t> descriptors_left() { return 512; }

bool out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace trawl
