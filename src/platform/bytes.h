// Searches of a byte range backwards, the one home of what libc offers on
// some systems only (memrchr), so that the layers above stay portable, and
// the one way a hit in a stretch of whole lines finds its line.
// Tested by tests/unit/record_reader_test.cpp and the block engines' tests,
// whose lines all come from here.
#pragma once

#include <cstddef>
#include <cstring>

namespace trawl {

// The last `byte` in [data, data + size), or nullptr when there is none.
[[nodiscard]] inline const char* find_last_byte(const char* data, std::size_t size, char byte) {
  if (size == 0) return nullptr;
#if defined(__GLIBC__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__) || \
    defined(__DragonFly__) || defined(__ANDROID__)
  return static_cast<const char*>(memrchr(data, byte, size));
#else
  // PERF: most calls look back over one line, a few dozen bytes.
  for (std::size_t i = size; i-- > 0;) {
    if (data[i] == byte) return data + i;
  }
  return nullptr;
#endif
}

// The start of the line that holds `at`, no earlier than `from`, which is a
// line start: what a hit anywhere in a stretch of whole lines belongs to.
[[nodiscard]] inline std::size_t line_start_of(const char* data, std::size_t from, std::size_t at) {
  const char* lf = at > from ? find_last_byte(data + from, at - from, '\n') : nullptr;
  return lf == nullptr ? from : static_cast<std::size_t>(lf - data) + 1;
}

// One past the first line feed at or after `at`; `size` when there is none
// (in a stretch of whole lines there always is one).
[[nodiscard]] inline std::size_t line_end_after(const char* data, std::size_t at, std::size_t size) {
  const void* lf = at < size ? std::memchr(data + at, '\n', size - at) : nullptr;
  return lf == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
}

// A line of a stretch: [start, end), `end` one past its line feed.
struct LineBounds {
  std::size_t start;
  std::size_t end;
};

// The line that holds `at` in a stretch of whole lines [from, size), `from`
// a line start: a hit's line, found back to its start and on to its end.
[[nodiscard]] inline LineBounds line_around(const char* data, std::size_t from, std::size_t at, std::size_t size) {
  return {line_start_of(data, from, at), line_end_after(data, at, size)};
}

}  // namespace trawl
