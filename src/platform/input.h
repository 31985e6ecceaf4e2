// Byte sources the program reads: files opened by name and standard input.
// (Tests, benchmarks and fuzzers read memory through testing/streams.h.)
// A source reports its end and its read errors as values; it never throws.
// Tested by tests/unit/record_reader_test.cpp and the end-to-end cases.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace trawl {

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Reads up to `size` bytes into `buffer`: the number read, 0 at the end of the
  // input, or -1 on a read error (whose errno value `error()` then gives).
  [[nodiscard]] virtual std::ptrdiff_t read(char* buffer, std::size_t size) = 0;
  [[nodiscard]] int error() const { return error_; }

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

 private:
  int fd_;
  bool owned_;
};

// Opens the named file for reading; none when it can't be opened. The name is
// used as given: opening what the user named is the job.
[[nodiscard]] std::unique_ptr<InputStream> open_input_file(const std::string& name);

}  // namespace trawl
