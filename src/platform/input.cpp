#include "platform/input.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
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

std::ptrdiff_t MemoryInput::read(char* buffer, std::size_t size) {
  const std::size_t n = std::min({size, chunk_, bytes_.size()});
  if (n != 0) std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return static_cast<std::ptrdiff_t>(n);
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
