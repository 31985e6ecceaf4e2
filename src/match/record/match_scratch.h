// What matching a record needs beyond the matcher itself: the backtracker's
// memo of failed (token, position) pairs and its frames, the bit-parallel
// matcher's live sets, and the count of tokens met that have no rule.
// Matchers are immutable once built and borrow all of this, so one search's
// scratch serves every template in turn.
// Sized before the search (LineMatcher::prepare, or reserve for any template
// of some length), matching allocates nothing; a matcher handed scratch that
// is too small grows it, and still gives the right answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/record_reader.h"

namespace trawl {

struct Token;

class MatchScratch {
 public:
  // Room for templates of up to `tokens` tokens, whichever matcher takes them.
  explicit MatchScratch(std::size_t tokens = 0) { reserve(tokens); }
  void reserve(std::size_t tokens);

  // How many times a token of a type with no matching rule was met since
  // the last call; the caller reports each one.
  [[nodiscard]] std::uint64_t take_impossible() {
    const std::uint64_t n = impossible_;
    impossible_ = 0;
    return n;
  }

 private:
  friend class Matching;
  friend class Backtracker;
  friend class BitParallelMatcher;

  // The backtracker's room for templates of up to `tokens` tokens.
  void reserve_memo(std::size_t tokens);
  // Two live sets of `words` words each, for the bit-parallel matcher.
  void reserve_live(std::size_t words) {
    if (live_.size() < 2 * words) live_.resize(2 * words);
  }

  // One closure being backtracked over: the `match_here` call it belongs to
  // (for the memo) and the positions still to try for the rest.
  struct Frame {
    const Token* entry;
    const Token* rest;
    std::uint8_t entry_position;
    std::uint8_t low;   // the closure's start: the last position to try
    std::uint8_t next;  // the position being tried
  };
  // Positions the memo tells apart: a record's characters and its end.
  static constexpr std::size_t POSITIONS = RECORD_CHARS + 1;
  static constexpr std::size_t POSITION_WORDS = (POSITIONS + 63) / 64;
  struct FailedRow {
    std::uint64_t bits[POSITION_WORDS];
  };

  std::vector<FailedRow> failed_;     // by token ordinal
  std::vector<std::uint32_t> dirty_;  // ordinals whose row has a bit set
  std::vector<Frame> frames_;
  std::vector<std::uint64_t> live_;   // bit-parallel: the live set, then the moved set
  std::uint64_t impossible_ = 0;
};

}  // namespace trawl
