#include "platform/range_input.h"

#include <algorithm>
#include <cstring>

namespace trawl {

void LineRuns::no_line_feed(std::uint64_t from, std::uint64_t to) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (to <= to_) return;
  // A stretch that meets the one kept widens it; one further on replaces it.
  if (from > to_ || from < from_) from_ = from;
  to_ = to;
  reach_.store(to, std::memory_order_relaxed);
}

bool LineRuns::known_line_free(std::uint64_t from, std::uint64_t to) const {
  if (reach_.load(std::memory_order_relaxed) < to) return false;
  const std::lock_guard<std::mutex> hold(lock_);
  return from_ <= from && to <= to_;
}

RangeInput::RangeInput(const InputStream& file, std::uint64_t from, std::optional<std::uint64_t> to,
                       LineRuns* runs)
    : file_(file), runs_(runs), from_(from), pos_(from), to_(to) {}

std::ptrdiff_t RangeInput::fail(int error) {
  error_ = error;
  done_ = true;
  return -1;
}

bool RangeInput::leave_line_end() {
  line_end_left_ = to_.has_value();
  return line_end_left_;
}

std::uint64_t RangeInput::line_end_from() const {
  if (!started_ || !to_ || start_ > *to_ - 1) return UINT64_MAX;
  return *to_ - 1 - start_;
}

void RangeInput::line_end_looked(std::uint64_t to, bool found) {
  line_free_to(start_ + to - (found ? 1 : 0));
  if (found) done_ = true;
}

void RangeInput::line_free_to(std::uint64_t line_free) {
  // Only a line that runs on past a range's length can hold a range of its
  // own inside it.
  const std::uint64_t last = *to_ - 1;
  if (runs_ != nullptr && line_free - last >= *to_ - from_) runs_->no_line_feed(last, line_free);
}

bool RangeInput::find_start() {
  started_ = true;
  if (pos_ == 0) return true;
  // Lines are short in most text, so a small look ahead finds the cut. It
  // looks no further than the range: a line feed at or after to - 1 begins
  // the next range as well, so this one is empty. So is one whose rest is
  // known to hold no line feed.
  char chunk[LOOK_AHEAD_MAX];
  std::size_t look = LOOK_AHEAD;
  std::uint64_t at = pos_ - 1;
  for (;; look = std::min(2 * look, LOOK_AHEAD_MAX)) {
    std::size_t want = look;
    if (to_) {
      if (at >= *to_ - 1 || (runs_ != nullptr && runs_->known_line_free(at, *to_ - 1))) {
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
      start_ = pos_;
      return true;
    }
    at += static_cast<std::uint64_t>(got);
  }
}

std::size_t RangeInput::next_read_size(std::size_t size) {
  if (done_ || size == 0) return 0;
  // No more is read than the range holds: up to its nominal end, and then
  // a little at a time until the line feed that ends it.
  if (to_) {
    if (pos_ < *to_) {
      size = static_cast<std::size_t>(std::min<std::uint64_t>(size, *to_ - pos_));
    } else {
      if (pos_ - *to_ >= give_up_past_) {
        gave_up_ = true;
        done_ = true;
        return 0;
      }
      // Doubling, so that a line that runs on far (a file of one line) is
      // still read in whole blocks.
      size = std::min(size, past_end_);
      past_end_ = past_end_ < SIZE_MAX / 2 ? 2 * past_end_ : SIZE_MAX;
    }
  }
  return size;
}

std::ptrdiff_t RangeInput::read_place(std::size_t size, std::uint64_t& offset) {
  if (!started_ && !find_start()) return -error_;
  // Handed out whole to the reader, which finds the line feed that ends
  // the range (leave_line_end()); the range's own look is read()'s.
  size = next_read_size(size);
  offset = pos_;
  if (size == 0) return 0;
  if (pos_ + size > place_size_) {
    const auto size_now = file_.positional_size();
    if (!size_now) return fail(EIO) < 0 ? -EIO : 0;
    place_size_ = *size_now;
  }
  const std::uint64_t left = place_size_ > pos_ ? place_size_ - pos_ : 0;
  const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
  if (got == 0) {
    done_ = true;
    ended_short_ = to_.has_value();
    return 0;
  }
  pos_ += got;
  return static_cast<std::ptrdiff_t>(got);
}

void RangeInput::cut_short() {
  done_ = true;
  ended_short_ = to_.has_value();
}

std::ptrdiff_t RangeInput::read(char* buffer, std::size_t size) {
  if (!started_ && !find_start()) return -1;
  size = next_read_size(size);
  if (size == 0) return 0;
  std::ptrdiff_t got = file_.read_at(buffer, size, pos_);
  if (got < 0) return fail(static_cast<int>(-got));
  if (got == 0) {
    done_ = true;
    ended_short_ = to_.has_value();
    return 0;
  }
  if (to_ && !line_end_left_ && pos_ + static_cast<std::uint64_t>(got) >= *to_) {
    // The range ends after the first line feed at or after to - 1.
    const std::uint64_t last = *to_ - 1;
    const std::size_t skip = last > pos_ ? static_cast<std::size_t>(last - pos_) : 0;
    // Every byte read from to - 1 on has been looked at, and none before
    // the one found (if any) is a line feed.
    const void* lf = std::memchr(buffer + skip, '\n', static_cast<std::size_t>(got) - skip);
    const std::ptrdiff_t line_free = lf != nullptr ? static_cast<const char*>(lf) - buffer : got;
    line_free_to(pos_ + static_cast<std::uint64_t>(line_free));
    if (lf != nullptr) {
      got = line_free + 1;
      done_ = true;
    }
  }
  pos_ += static_cast<std::uint64_t>(got);
  return got;
}

}  // namespace trawl
