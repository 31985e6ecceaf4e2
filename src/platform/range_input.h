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
// Tested by tests/unit/parallel_test.cpp (RangeInputTest), read directly and
// through a RecordReader that finds the range's end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/input.h"

namespace trawl {

// What the ranges of one file tell each other of a line that runs across
// several of them. The range that holds its start reads on past its own
// nominal end to find the line feed that ends it, and says as it goes how
// far it has read without one; a later range whose whole span lies in that
// stretch holds no line start, so it is empty without reading a byte of it.
// Without this every such range would read its span only to find nothing,
// while the first range reads the same bytes again.
class LineRuns {
 public:
  // Bytes [from, to) of the file hold no line feed.
  void no_line_feed(std::uint64_t from, std::uint64_t to);
  // Bytes [from, to) are known to hold no line feed.
  [[nodiscard]] bool known_line_free(std::uint64_t from, std::uint64_t to) const;

 private:
  // One stretch is kept, the one that reaches furthest: the range reading
  // on through a long line widens it read by read. Only lines longer than
  // a range are told of, so the lock is seldom taken, and most questions
  // are answered by `reach_` alone: every range of a file asks once.
  mutable std::mutex lock_;
  std::uint64_t from_ = 0;  // guarded by lock_
  std::uint64_t to_ = 0;    // guarded by lock_
  std::atomic<std::uint64_t> reach_{0};  // to_, written under lock_, read without it
};

class RangeInput final : public InputStream {
 public:
  // `file` must have a positional_size(); `to` is the next range's nominal
  // offset, none for the last range. `runs`, when given, is shared by the
  // ranges of the file.
  RangeInput(const InputStream& file, std::uint64_t from, std::optional<std::uint64_t> to,
             LineRuns* runs = nullptr);
  std::ptrdiff_t read(char* buffer, std::size_t size) override;
  [[nodiscard]] int map_descriptor() const override { return file_.map_descriptor(); }
  [[nodiscard]] std::ptrdiff_t read_place(std::size_t size, std::uint64_t& offset) override;
  void cut_short() override;
  // The file ended before this range did: it is shorter than when its
  // ranges were planned (it shrank), or its last line has no line feed and
  // runs on past this range. Either way nothing in the file comes after it.
  [[nodiscard]] bool ended_short() const { return ended_short_; }
  // Reads at most `bytes` past the range's nominal end: a read after that
  // ends the range early, and gave_up() says so. For a count that would
  // rather leave a line of gigabytes to be counted elsewhere than read it
  // twice on one thread.
  void give_up_past(std::uint64_t bytes) { give_up_past_ = bytes; }
  [[nodiscard]] bool gave_up() const { return gave_up_; }
  // Past its nominal end a range reads on in blocks until its reader, which
  // looks at every byte for line feeds anyway, finds the one that ends it.
  [[nodiscard]] bool leave_line_end() override;
  [[nodiscard]] std::uint64_t line_end_from() const override;
  void line_end_looked(std::uint64_t to, bool found) override;

 private:
  // Moves to the range's first byte; false on a read error.
  bool find_start();
  // The bytes [last, line_free) of the file hold no line feed, where `last`
  // is the nominal end's byte before it: told to the other ranges when a
  // range may fit inside.
  void line_free_to(std::uint64_t line_free);
  // How many of `size` bytes from pos_ the next read hands out, as far as
  // the range goes: 0 when it is done.
  std::size_t next_read_size(std::size_t size);
  // Fails the range with the errno value `error`.
  std::ptrdiff_t fail(int error);

  // Reads that look for a line feed past a nominal offset start this small
  // and double (up to the most, for the look for a range's start: a range
  // with no line start reads its whole span in reads of this size).
  static constexpr std::size_t LOOK_AHEAD = 256;
  static constexpr std::size_t LOOK_AHEAD_MAX = 64 * 1024;

  const InputStream& file_;
  LineRuns* runs_;
  const std::uint64_t from_;  // the nominal start
  std::uint64_t pos_;
  std::uint64_t start_ = 0;  // the first byte, once found
  std::optional<std::uint64_t> to_;
  bool started_ = false;
  bool done_ = false;
  bool ended_short_ = false;
  std::uint64_t give_up_past_ = UINT64_MAX;
  bool gave_up_ = false;
  std::size_t past_end_ = LOOK_AHEAD;
  bool line_end_left_ = false;  // to the reader
  std::uint64_t place_size_ = 0;  // for read_place(): the file's size when last looked at
};

}  // namespace trawl
