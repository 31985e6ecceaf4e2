#include "platform/input.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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

std::ptrdiff_t InputStream::read_at(char*, std::size_t, std::uint64_t) const { return -EINVAL; }

std::optional<std::uint64_t> FdInput::positional_size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::ptrdiff_t FdInput::read_at(char* buffer, std::size_t size, std::uint64_t offset) const {
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) return -errno;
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

namespace trawl {

std::optional<std::uint64_t> regular_file_size(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace trawl
