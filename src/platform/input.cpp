#include "platform/input.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/signals.h"
#include "platform/stop_wake.h"

namespace trawl {
namespace {

// Offsets reach past 4 GiB on every target: the build asks for 64-bit file
// offsets (_FILE_OFFSET_BITS), which a 32-bit system would otherwise cut.
static_assert(sizeof(off_t) >= 8, "file offsets of 64 bits");

// Whether reads of `fd` may wait for their bytes. A descriptor that can't be
// looked at is taken to be a file: its read fails or ends at once anyway.
bool may_wait(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode);
}

// Whether a read of `fd` can go on: bytes (or the end, or an error) are
// ready. False when a signal asked the run to stop before any were: a
// signal that came before the read began, which no EINTR would tell.
bool ready_unless_stopped(int fd) {
  const int wake = stop_wake_descriptor();
  if (wake < 0) return true;
  pollfd ready[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    if (stop_requested() != 0) return false;
    const int events = ::poll(ready, 2, -1);
    if (events < 0 && errno == EINTR) continue;
    // A failed poll says nothing: the read is made, as without one.
    if (events < 0 || ready[0].revents != 0) return true;
  }
}

}  // namespace

FdInput::~FdInput() {
  if (owned_) ::close(fd_);
}

std::ptrdiff_t FdInput::read(char* buffer, std::size_t size) {
  if (!may_wait_) may_wait_ = may_wait(fd_);
  if (*may_wait_ && !ready_unless_stopped(fd_)) return READ_STOPPED;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return got;
    // Woken by a signal: one that asks the run to stop ends the wait for good.
    if (errno == EINTR && stop_requested() != 0) return READ_STOPPED;
    if (errno == EINTR) continue;
    error_ = errno;
    return -1;
  }
}

// PERF: one poll() before each read of a pipe, and only while output is
// held back (ReadWait::holds_back), which is far cheaper than the writes a
// line-at-a-time output would make when data is ready.
bool FdInput::would_wait() const {
  if (!may_wait_) may_wait_ = may_wait(fd_);
  if (!*may_wait_) return false;
  pollfd ready{fd_, POLLIN, 0};
  int events;
  do {
    events = ::poll(&ready, 1, 0);
  } while (events < 0 && errno == EINTR);
  // Any event (bytes, the writer gone, an error) lets the read return at
  // once; a failed poll says nothing, and the read is made as before.
  return events == 0;
}

std::ptrdiff_t InputStream::read_at(char*, std::size_t, std::uint64_t) const { return -EINVAL; }

std::ptrdiff_t InputStream::read_place(std::size_t, std::uint64_t&) { return -EINVAL; }

int FdInput::map_descriptor() const { return mappable_ && positional_size() ? fd_ : -1; }

std::ptrdiff_t FdInput::read_place(std::size_t size, std::uint64_t& offset) {
  if (!place_) {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return -errno;
    place_ = static_cast<std::uint64_t>(at);
  }
  // The size is looked at again only at the end of what it was: a file
  // that grew hands out its new bytes, as read() would.
  if (*place_ >= place_size_) {
    const auto size_now = positional_size();
    if (!size_now) return -EIO;
    place_size_ = *size_now;
  }
  offset = *place_;
  const std::uint64_t left = place_size_ > *place_ ? place_size_ - *place_ : 0;
  const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
  *place_ += got;
  return static_cast<std::ptrdiff_t>(got);
}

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

std::unique_ptr<InputStream> open_input_file(const std::string& name, ReadWait* wait, int* error) {
  if (wait != nullptr && wait->holds_back() && !regular_file_size(name)) wait->before_wait();
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR && stop_requested() == 0);
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return nullptr;
  }
  auto input = std::make_unique<FdInput>(fd, true);
  input->let_map();
  return input;
}

}  // namespace trawl

namespace trawl {

std::optional<std::uint64_t> regular_file_size(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace trawl
