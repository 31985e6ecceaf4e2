// Put before the C library into the program by zero_write_test: the first
// write to standard output that has bytes to write takes none of them and
// says so as a success, as write(2) may on some files; every other write
// goes to the system.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {
std::atomic<bool> written_none{false};
}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, std::size_t size) {
  if (fd == STDOUT_FILENO && size > 0 && !written_none.exchange(true)) {
    errno = 0;
    return 0;
  }
  return static_cast<ssize_t>(::syscall(SYS_write, fd, bytes, size));
}
