// Test doubles for the program's byte streams: input handed out of memory in
// chunks of any size, and output kept in a string or only counted. Tests,
// benchmarks and fuzzers run the program in-process through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

class StringOutput final : public OutputStream {
 public:
  int write(std::string_view bytes) override {
    text.append(bytes);
    return 0;
  }
  std::string text;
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
