// One range of a file read by position, cut so that it holds whole lines:
// several readers can then search one file at once, each its own range, and
// between them see every line exactly once, as one reader would.
//
// The ranges of a file are asked for by nominal offsets 0 = n0 < n1 < ...:
// the range from n(k) begins right after the first line feed at or after
// n(k) - 1 (at 0 for the first), and ends right after the first line feed
// at or after n(k+1) - 1, or at the end of the file for the last. Each cut
// is thus found the same way by the range it ends and the range it begins,
// and falls right after a line feed: records are cut there in any case, and
// a carriage return before that line feed is in the same range as it. A
// line longer than a whole range makes the ranges it covers empty.
// Tested by tests/unit/range_input_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/input.h"

namespace trawl {

class RangeInput final : public InputStream {
 public:
  // `file` must have a positional_size(); `to` is the next range's nominal
  // offset, none for the last range.
  RangeInput(const InputStream& file, std::uint64_t from, std::optional<std::uint64_t> to);
  std::ptrdiff_t read(char* buffer, std::size_t size) override;
  // The file ended before this range did: it is shorter than when its
  // ranges were planned (it shrank), or its last line has no line feed and
  // runs on past this range. Either way nothing in the file comes after it.
  [[nodiscard]] bool ended_short() const { return ended_short_; }

 private:
  // Moves to the range's first byte; false on a read error.
  bool find_start();
  // Fails the range with the errno value `error`.
  std::ptrdiff_t fail(int error);

  // Reads that look for a line feed past a nominal offset start this small
  // and double (up to the most, for the look for a range's start).
  static constexpr std::size_t LOOK_AHEAD = 256;
  static constexpr std::size_t LOOK_AHEAD_MAX = 4096;

  const InputStream& file_;
  std::uint64_t pos_;
  std::optional<std::uint64_t> to_;
  bool started_ = false;
  bool done_ = false;
  bool ended_short_ = false;
  std::size_t past_end_ = LOOK_AHEAD;
};

}  // namespace trawl
