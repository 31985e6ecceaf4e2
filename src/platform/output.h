// Text output: the only code that writes to the standard streams.
// An `Output` buffers what the program writes (or passes it straight through
// when unbuffered, as standard error is), turns each line feed into the
// platform's line end, and keeps the first write error so that the run can
// see it at the next check and end with the right status. After an error it
// drops everything: a run whose output failed must not pretend to go on.
// A buffer goes out when it is full, at each line to a terminal, and before
// the input would wait (FlushBeforeWait): output into a pipe keeps up with
// input from a pipe, yet breaks into full blocks while the input is ready.
// A descriptor set not to wait (O_NONBLOCK) is waited for all the same.
// Tested by tests/unit/output_test.cpp, tests/unit/read_wait_test.cpp,
// the end-to-end fault cases and tests/e2e/deployment_fault_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_identity.h"
#include "platform/input.h"
#if defined(_WIN32)
#include <optional>

#include "platform/console_text.h"
#endif

namespace trawl {

// Where bytes finally go: a file descriptor (tests write to memory through
// testing/streams.h).
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Writes all of `bytes`; gives 0, or the errno value of the failure.
  [[nodiscard]] virtual int write(std::string_view bytes) = 0;
  // A terminal: someone watches the lines as they come.
  [[nodiscard]] virtual bool interactive() const { return false; }
  // The regular file the bytes go to, if they go to one.
  [[nodiscard]] virtual std::optional<FileIdentity> identity() const { return std::nullopt; }
};

class FdOutput final : public OutputStream {
 public:
  explicit FdOutput(int fd);
  int write(std::string_view bytes) override;
  [[nodiscard]] bool interactive() const override { return terminal_; }
  [[nodiscard]] std::optional<FileIdentity> identity() const override { return identity_; }

 private:
  int fd_;
  bool terminal_;
  // Taken once: what a descriptor refers to does not change while it is open.
  std::optional<FileIdentity> identity_;
#if defined(_WIN32)
  // A console's text, between writes (fd_output_windows.cpp).
  std::optional<ConsoleText> console_;
#endif
};

// Grows the pipe that `fd` writes into, if it is a pipe smaller than
// `bytes`, so that its reader takes more at each wake: a reader woken once
// per 64 KiB holds a fast search to a fraction of its speed. A pipe that
// cannot grow (the system's limits) stays as it is; where the writes break
// does not change.
void widen_pipe(int fd, std::size_t bytes);

// Text mode: the program writes a line feed at each line end, and FdOutput
// sends the platform's line end for it as it writes a block: the line feed
// itself on POSIX, CR LF on Windows (fd_output_windows.cpp).
inline constexpr std::size_t OUTPUT_BUFFER_SIZE = 64 * 1024;

class Output {
 public:
  // A `buffer_size` of 0 makes every write go straight to the stream, and so
  // does a buffer that can't be had: making an Output never fails. A
  // `tied` output is flushed before each write of this one, so that messages
  // on standard error come after the output that led to them when both go
  // to one terminal or file.
  explicit Output(OutputStream& stream, std::size_t buffer_size = OUTPUT_BUFFER_SIZE,
                  Output* tied = nullptr);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void write(std::string_view text) {
    if (text.size() <= capacity_ - used_) {
      if (!text.empty()) std::char_traits<char>::copy(buffer_.get() + used_, text.data(), text.size());
      used_ += text.size();
    } else {
      write_slow(text);
    }
  }
  void put(char c) {
    if (used_ < capacity_) {
      buffer_[used_++] = c;
    } else {
      write_slow(std::string_view(&c, 1));
    }
  }
  // Writes `value` in decimal, zero-padded on the left to `width` digits.
  void put_number(std::int64_t value, int width = 0);
  // Writes `text` left-aligned in `width` columns (a width pads, never cuts).
  void put_padded(std::string_view text, std::size_t width);

  // The end of a line of output: to a terminal it goes out at once, as a
  // line-buffered stream would send it; to a pipe or a file it waits in the
  // buffer for the next large write, or for the input to wait.
  void end_line() {
    if (line_buffered_) flush();
  }

  // Sends the buffer on; false when a write has failed, now or before.
  bool flush();
  // Drops what is buffered and forgets a failed write: for an output used
  // again for something else, whose earlier writes nobody wants.
  void reset() {
    used_ = 0;
    error_ = 0;
  }
  // The bytes written so far, sent or buffered.
  [[nodiscard]] std::uint64_t taken() const { return sent_ + used_; }
  // Drops what was written after the first `to` bytes (taken() then): for
  // output made of bytes that turn out not to have been the input's. What
  // has gone out already stays out (the start of a write that filled the
  // buffer), and what is buffered after it goes: false then.
  bool take_back(std::uint64_t to) {
    if (to > sent_ + used_) return false;
    used_ = to >= sent_ ? static_cast<std::size_t>(to - sent_) : 0;
    return to >= sent_;
  }
  // Each line goes out as it ends (the stream is a terminal).
  [[nodiscard]] bool line_buffered() const { return line_buffered_; }
  // Bytes are buffered that have not gone out.
  [[nodiscard]] bool pending() const { return used_ != 0; }
  // The regular file the output goes to, if it goes to one.
  [[nodiscard]] std::optional<FileIdentity> identity() const { return stream_.identity(); }
  [[nodiscard]] bool failed() const { return error_ != 0; }
  // The errno value of the first failed write, 0 when none failed.
  [[nodiscard]] int error() const { return error_; }

 private:
  void write_slow(std::string_view text);
  void send(std::string_view bytes);

  OutputStream& stream_;
  Output* tied_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::uint64_t sent_ = 0;  // bytes handed to the stream (or dropped at an error)
  int error_ = 0;
  bool line_buffered_;
};

// An output sent on before its input waits.
class FlushBeforeWait final : public ReadWait {
 public:
  explicit FlushBeforeWait(Output& out) : out_(out) {}
  [[nodiscard]] bool holds_back() const override { return out_.pending(); }
  // A failed write is kept by the output, and seen at its next check.
  void before_wait() override { (void)out_.flush(); }

 private:
  Output& out_;
};

}  // namespace trawl
