// Byte sources the program reads: files opened by name and standard input.
// (Tests, benchmarks and fuzzers read memory through testing/streams.h.)
// A source reports its end and its read errors as values; it never throws.
// Tested by tests/unit/record_reader_test.cpp and the end-to-end cases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace trawl {

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Reads up to `size` bytes into `buffer`: the number read, 0 at the end of the
  // input, or -1 on a read error (whose errno value `error()` then gives).
  [[nodiscard]] virtual std::ptrdiff_t read(char* buffer, std::size_t size) = 0;
  [[nodiscard]] int error() const { return error_; }

  // The size of a source whose bytes read_at() can read at any offset, from
  // any thread at once (a regular file); none for a pipe, a terminal or a
  // device, which are read in order or not at all.
  [[nodiscard]] virtual std::optional<std::uint64_t> positional_size() const { return std::nullopt; }
  // Reads up to `size` bytes at `offset` without moving the position of
  // read(): the number read, 0 at the end, or minus the errno value of a read
  // error. Only for a source with a positional_size().
  [[nodiscard]] virtual std::ptrdiff_t read_at(char* buffer, std::size_t size, std::uint64_t offset) const;

 protected:
  int error_ = 0;
};

// Reads a file descriptor; closes it on destruction when it owns it.
class FdInput final : public InputStream {
 public:
  FdInput(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdInput() override;
  FdInput(const FdInput&) = delete;
  FdInput& operator=(const FdInput&) = delete;
  std::ptrdiff_t read(char* buffer, std::size_t size) override;
  [[nodiscard]] std::optional<std::uint64_t> positional_size() const override;
  [[nodiscard]] std::ptrdiff_t read_at(char* buffer, std::size_t size, std::uint64_t offset) const override;

 private:
  int fd_;
  bool owned_;
};

// Opens the named file for reading; none when it can't be opened. The name is
// used as given: opening what the user named is the job.
[[nodiscard]] std::unique_ptr<InputStream> open_input_file(const std::string& name);

// The size of the named file when it is a regular file; none otherwise
// (missing, a directory, a pipe, a device).
[[nodiscard]] std::optional<std::uint64_t> regular_file_size(const std::string& name);

}  // namespace trawl
