// Test doubles for the program's byte streams: input handed out of memory in
// chunks of any size, and output kept in a string or only counted. Tests,
// benchmarks and fuzzers run the program in-process through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/input.h"
#include "platform/output.h"

namespace trawl {

// Hands out a byte text, at most `chunk` bytes per read, so that tests can
// cut the input at any boundary.
class MemoryInput final : public InputStream {
 public:
  explicit MemoryInput(std::string_view bytes, std::size_t chunk = SIZE_MAX)
      : bytes_(bytes), chunk_(chunk == 0 ? 1 : chunk) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override;

 private:
  std::string_view bytes_;
  std::size_t chunk_;
};

// Bytes that arrive in parts, as from a pipe whose writer is still at work:
// a read takes at most what is left of the part at hand (and at most `chunk`
// bytes), and at the start of every part but the first the input would wait.
// Empty parts are passed over. At each read that begins a part after the
// first, whether or not the
// program asked would_wait() first, it notes what `watched` held then (the
// output a test keeps), which is what the program sent before it slept.
// With `waits` false the parts are all ready, and the input never waits.
class PipeInput final : public InputStream {
 public:
  PipeInput(std::vector<std::string> parts, const std::string& watched, bool waits = true,
            std::size_t chunk = SIZE_MAX)
      : parts_(std::move(parts)), watched_(watched), waits_(waits), chunk_(chunk == 0 ? 1 : chunk) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override;
  [[nodiscard]] bool would_wait() const override;
  // What `watched` held at the start of each part after the first.
  std::vector<std::string> seen;
  mutable std::size_t asked = 0;  // calls of would_wait()

 private:
  // Where the next byte comes from: the part, and the bytes of it read.
  [[nodiscard]] std::pair<std::size_t, std::size_t> next_byte() const;

  std::vector<std::string> parts_;
  const std::string& watched_;
  bool waits_;
  std::size_t chunk_;
  std::size_t part_ = 0;  // the part at hand
  std::size_t at_ = 0;    // bytes of it read
};

// A file held in memory, read in order or by position (from several
// threads at once, as a regular file is); every read from byte `fail_at`
// on fails with EIO, and a read across it hands out the bytes before it.
class MemoryFile final : public InputStream {
 public:
  // Reads of the bytes from `fail_at` up to `fail_until` fail (a bad block
  // that reads after it get past).
  explicit MemoryFile(std::string bytes, std::uint64_t fail_at = UINT64_MAX, std::uint64_t fail_until = UINT64_MAX)
      : bytes_(std::move(bytes)), fail_at_(fail_at), fail_until_(fail_until) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override;
  [[nodiscard]] std::optional<std::uint64_t> positional_size() const override { return bytes_.size(); }
  [[nodiscard]] std::ptrdiff_t read_at(char* buffer, std::size_t size, std::uint64_t offset) const override;

 private:
  std::string bytes_;
  std::uint64_t fail_at_;
  std::uint64_t fail_until_;
  std::uint64_t pos_ = 0;
};

// Fails every write from byte `fail_at` on with `error`, keeping what came
// before it.
class FailingOutput final : public OutputStream {
 public:
  FailingOutput(std::uint64_t fail_at, int error) : fail_at_(fail_at), error_(error) {}
  int write(std::string_view bytes) override {
    if (text.size() + bytes.size() <= fail_at_) {
      text.append(bytes);
      return 0;
    }
    text.append(bytes.substr(0, fail_at_ > text.size() ? fail_at_ - text.size() : 0));
    return error_;
  }
  std::string text;

 private:
  std::uint64_t fail_at_;
  int error_;
};

class StringOutput final : public OutputStream {
 public:
  int write(std::string_view bytes) override {
    text.append(bytes);
    ++writes;
    return 0;
  }
  std::string text;
  std::size_t writes = 0;
};

// Keeps only the number of bytes written, for benchmarks that must not
// measure a growing string.
class DiscardOutput final : public OutputStream {
 public:
  int write(std::string_view bytes) override {
    written += bytes.size();
    return 0;
  }
  std::uint64_t written = 0;
};

}  // namespace trawl
