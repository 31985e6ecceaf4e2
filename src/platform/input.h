// Byte sources the program reads: files opened by name and standard input.
// (Tests, benchmarks and fuzzers read memory through testing/streams.h.)
// A source reports its end and its read errors as values; it never throws.
// A source that is not a regular file (a pipe, a terminal, a socket) can say
// when a read would wait for bytes to arrive, so that whoever reads it can
// first send on what it holds back (see ReadWait).
// Tested by tests/unit/record_reader_test.cpp, tests/unit/read_wait_test.cpp
// and the end-to-end cases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_identity.h"

namespace trawl {

// What read() gives when a signal asked the run to stop while it waited for
// bytes (platform/signals.h): nothing was read, and nothing more will be.
inline constexpr std::ptrdiff_t READ_STOPPED = -2;

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Reads up to `size` bytes into `buffer`: the number read, 0 at the end of the
  // input, -1 on a read error (whose errno value `error()` then gives), or
  // READ_STOPPED.
  [[nodiscard]] virtual std::ptrdiff_t read(char* buffer, std::size_t size) = 0;
  [[nodiscard]] int error() const { return error_; }
  // Whether a read() now would wait for bytes to arrive: a pipe, a terminal
  // or a socket with nothing ready and its writer still there. A regular
  // file never waits (nor does memory), and is not asked.
  [[nodiscard]] virtual bool would_wait() const { return false; }

  // The size of a source whose bytes read_at() can read at any offset, from
  // any thread at once (a regular file); none for a pipe, a terminal or a
  // device, which are read in order or not at all.
  [[nodiscard]] virtual std::optional<std::uint64_t> positional_size() const { return std::nullopt; }
  // Reads up to `size` bytes at `offset` without moving the position of
  // read(): the number read, 0 at the end, or minus the errno value of a read
  // error. Only for a source with a positional_size().
  [[nodiscard]] virtual std::ptrdiff_t read_at(char* buffer, std::size_t size, std::uint64_t offset) const;
  // The regular file this source reads, if it is one.
  [[nodiscard]] virtual std::optional<FileIdentity> identity() const { return std::nullopt; }

  // The descriptor of a regular file whose bytes a reader may map where it
  // would read them (read_place()); -1 for every other source, which is read.
  [[nodiscard]] virtual int map_descriptor() const { return -1; }
  // As read(), but the bytes are left where they are in the file: gives how
  // many it hands out (0 at the end, or minus the errno value of an
  // error) and sets `offset` to the file offset of the first. The bytes
  // handed out follow one another from call to call, as read()'s do. Only
  // for a source with a map_descriptor(); never mixed with read().
  [[nodiscard]] virtual std::ptrdiff_t read_place(std::size_t size, std::uint64_t& offset);
  // The reader found the file shorter than the bytes handed out (it was
  // cut short under the mapping): nothing more is handed out.
  virtual void cut_short() {}

  // A source that ends right after the first line feed at or after some
  // offset of what it hands out (a range of a file, read on past its
  // nominal end) looks at those bytes for it, and its reader looks at them
  // again for lines. A reader may take that search over, so that they are
  // looked at once: after leave_line_end() gives true the source hands out
  // bytes past that line feed too, the reader drops them, and tells it with
  // line_end_looked() how far it looked. False for every other source.
  [[nodiscard]] virtual bool leave_line_end() { return false; }
  // That offset, counted from the first byte handed out, once a read has
  // come; UINT64_MAX when there is none.
  [[nodiscard]] virtual std::uint64_t line_end_from() const { return UINT64_MAX; }
  // The reader looked at the bytes handed out from line_end_from() to
  // `to`: none is a line feed, or (`found`) the last is the one that ends
  // the source, which then hands out nothing more.
  virtual void line_end_looked(std::uint64_t /*to*/, bool /*found*/) {}

 protected:
  int error_ = 0;
};

// Told before a read, or an open, that would wait: whatever the program
// holds back (the output it buffers) goes out first, so that all the input
// gave so far has been answered while the input is quiet. A source that has
// bytes ready is read at once, with nothing sent early.
class ReadWait {
 public:
  // Whether anything is held back; when nothing is, the source is not even
  // asked whether it would wait.
  [[nodiscard]] virtual bool holds_back() const = 0;
  virtual void before_wait() = 0;

 protected:
  ~ReadWait() = default;
};

// Reads a file descriptor; closes it on destruction when it owns it.
class FdInput final : public InputStream {
 public:
  FdInput(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdInput() override;
  FdInput(const FdInput&) = delete;
  FdInput& operator=(const FdInput&) = delete;
  std::ptrdiff_t read(char* buffer, std::size_t size) override;
  [[nodiscard]] bool would_wait() const override;
  [[nodiscard]] std::optional<std::uint64_t> positional_size() const override;
  [[nodiscard]] std::ptrdiff_t read_at(char* buffer, std::size_t size, std::uint64_t offset) const override;
  [[nodiscard]] std::optional<FileIdentity> identity() const override { return regular_file_identity(fd_); }
  [[nodiscard]] int map_descriptor() const override;
  [[nodiscard]] std::ptrdiff_t read_place(std::size_t size, std::uint64_t& offset) override;

  // A file opened by name may be mapped; standard input is read, so that
  // its position moves as the bytes are taken.
  void let_map() { mappable_ = true; }

 private:
  int fd_;
  bool owned_;
  bool mappable_ = false;
  // For read_place(): the next byte's offset (from the position it
  // started at), and the file's size when last looked at.
  std::optional<std::uint64_t> place_;
  std::uint64_t place_size_ = 0;
  // Not a regular file, so polled before a read: looked up when first
  // asked, since most inputs never are (nothing is held back).
  mutable std::optional<bool> may_wait_;
};

// Opens the named file for reading; none when it can't be opened, with the
// errno value in `error` when one is given. The name is used as given:
// opening what the user named is the job. Opening a named pipe waits for
// its writer, so when the name is not a regular file `wait` (if any, and
// holding something back) is told first. An open that waits gives up at a
// signal that asks the run to stop (EINTR).
[[nodiscard]] std::unique_ptr<InputStream> open_input_file(const std::string& name, ReadWait* wait = nullptr,
                                                           int* error = nullptr);

// The size of the named file when it is a regular file; none otherwise
// (missing, a directory, a pipe, a device).
[[nodiscard]] std::optional<std::uint64_t> regular_file_size(const std::string& name);

}  // namespace trawl
