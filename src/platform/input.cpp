#include "platform/input.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace trawl {

FdInput::~FdInput() {
  if (owned_) ::close(fd_);
}

std::ptrdiff_t FdInput::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    error_ = errno;
    return -1;
  }
}

std::unique_ptr<InputStream> open_input_file(const std::string& name) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  return std::make_unique<FdInput>(fd, true);
}

}  // namespace trawl
