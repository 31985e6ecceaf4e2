#include "platform/range_input.h"

#include <algorithm>
#include <cstring>

namespace trawl {

RangeInput::RangeInput(const InputStream& file, std::uint64_t from, std::optional<std::uint64_t> to)
    : file_(file), pos_(from), to_(to) {}

std::ptrdiff_t RangeInput::fail(int error) {
  error_ = error;
  done_ = true;
  return -1;
}

bool RangeInput::find_start() {
  started_ = true;
  if (pos_ == 0) return true;
  // Lines are short in most text, so a small look ahead finds the cut. It
  // looks no further than the range: a line feed at or after to - 1 begins
  // the next range as well, so this one is empty.
  char chunk[LOOK_AHEAD_MAX];
  std::size_t look = LOOK_AHEAD;
  std::uint64_t at = pos_ - 1;
  for (;; look = std::min(2 * look, LOOK_AHEAD_MAX)) {
    std::size_t want = look;
    if (to_) {
      if (at >= *to_ - 1) {
        done_ = true;
        return true;
      }
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *to_ - 1 - at));
    }
    const std::ptrdiff_t got = file_.read_at(chunk, want, at);
    if (got < 0) {
      fail(static_cast<int>(-got));
      return false;
    }
    if (got == 0) {
      done_ = true;  // the file ends before any line begins in this range
      ended_short_ = to_.has_value();
      return true;
    }
    if (const void* lf = std::memchr(chunk, '\n', static_cast<std::size_t>(got))) {
      pos_ = at + static_cast<std::uint64_t>(static_cast<const char*>(lf) - chunk) + 1;
      return true;
    }
    at += static_cast<std::uint64_t>(got);
  }
}

std::ptrdiff_t RangeInput::read(char* buffer, std::size_t size) {
  if (!started_ && !find_start()) return -1;
  if (done_ || size == 0) return 0;
  // No more is read than the range holds: up to its nominal end, and then
  // a little at a time until the line feed that ends it.
  if (to_) {
    if (pos_ < *to_) {
      size = static_cast<std::size_t>(std::min<std::uint64_t>(size, *to_ - pos_));
    } else {
      // Doubling, so that a line that runs on far (a file of one line) is
      // still read in whole blocks.
      size = std::min(size, past_end_);
      past_end_ = past_end_ < SIZE_MAX / 2 ? 2 * past_end_ : SIZE_MAX;
    }
  }
  std::ptrdiff_t got = file_.read_at(buffer, size, pos_);
  if (got < 0) return fail(static_cast<int>(-got));
  if (got == 0) {
    done_ = true;
    ended_short_ = to_.has_value();
    return 0;
  }
  if (to_ && pos_ + static_cast<std::uint64_t>(got) >= *to_) {
    // The range ends after the first line feed at or after to - 1.
    const std::uint64_t last = *to_ - 1;
    const std::size_t skip = last > pos_ ? static_cast<std::size_t>(last - pos_) : 0;
    if (const void* lf = std::memchr(buffer + skip, '\n', static_cast<std::size_t>(got) - skip)) {
      got = static_cast<const char*>(lf) - buffer + 1;
      done_ = true;
    }
  }
  pos_ += static_cast<std::uint64_t>(got);
  return got;
}

}  // namespace trawl
