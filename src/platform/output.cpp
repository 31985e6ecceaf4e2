#include "platform/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <poll.h>
#endif

#include <cerrno>
#include <climits>
#include <new>

namespace trawl {

// Windows writes its standard streams in fd_output_windows.cpp.
#if !defined(_WIN32)
namespace {

// Writes all of `bytes` to `fd`: 0, or the errno value of the failure. A
// descriptor set not to wait (O_NONBLOCK, as some supervisors and event
// loops hand one over) that takes nothing now is waited for until it takes
// more, as any other would be: nothing is lost. A signal that interrupts a
// write does not end it either: the run stops at a whole line, and the
// bytes before it go out.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    pollfd room{fd, POLLOUT, 0};
    // Whatever it tells (room, the reader gone, an error), the next write
    // says it; a poll that fails leaves the write to fail too.
    if (::poll(&room, 1, -1) < 0 && errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

FdOutput::FdOutput(int fd) : fd_(fd), terminal_(::isatty(fd) == 1), identity_(regular_file_identity(fd)) {}

int FdOutput::write(std::string_view bytes) { return write_all(fd_, bytes); }

void widen_pipe(int fd, std::size_t bytes) {
#if TRAWL_HAVE_F_SETPIPE_SZ
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  if (size < 0 || static_cast<std::size_t>(size) >= bytes || bytes > INT_MAX) return;
  (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
#else
  (void)fd;
  (void)bytes;
#endif
}
#endif

Output::Output(OutputStream& stream, std::size_t buffer_size, Output* tied)
    : stream_(stream),
      tied_(tied),
      // Without memory for a buffer the output writes straight through: slower,
      // but it can still carry the message that memory ran out.
      buffer_(buffer_size ? new (std::nothrow) char[buffer_size] : nullptr),
      capacity_(buffer_ ? buffer_size : 0),
      line_buffered_(stream.interactive()) {}

void Output::send(std::string_view bytes) {
  sent_ += bytes.size();
  if (error_ != 0 || bytes.empty()) return;
  if (tied_ != nullptr) tied_->flush();
  error_ = stream_.write(bytes);
}

void Output::write_slow(std::string_view text) {
  if (capacity_ == 0) {
    send(text);
    return;
  }
  // The buffer goes out full, whatever the sizes of the writes that filled
  // it: where output breaks into writes (and so where a failed write is
  // seen) depends only on the bytes, so output written in other pieces
  // fails at the same place.
  const std::size_t room = capacity_ - used_;
  std::char_traits<char>::copy(buffer_.get() + used_, text.data(), room);
  used_ = capacity_;
  text.remove_prefix(room);
  if (!flush()) return;
  while (text.size() > capacity_) {
    send(text.substr(0, capacity_));
    if (error_ != 0) return;
    text.remove_prefix(capacity_);
  }
  std::char_traits<char>::copy(buffer_.get(), text.data(), text.size());
  used_ = text.size();
}

bool Output::flush() {
  send(std::string_view(buffer_.get(), used_));
  used_ = 0;
  return error_ == 0;
}

void Output::put_number(std::int64_t value, int width) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  // Work in the negative range so that the smallest value needs no special case.
  std::int64_t v = value < 0 ? value : -value;
  do {
    *--p = static_cast<char>('0' - v % 10);
    v /= 10;
  } while (v != 0);
  const int sign = value < 0 ? 1 : 0;
  int pad = width - static_cast<int>(end - p) - sign;
  if (sign) put('-');
  for (; pad > 0; --pad) put('0');
  write(std::string_view(p, static_cast<std::size_t>(end - p)));
}

void Output::put_padded(std::string_view text, std::size_t width) {
  write(text);
  for (std::size_t n = text.size(); n < width; ++n) put(' ');
}

}  // namespace trawl
