// The matcher: does a template match a record anywhere?
// It follows the backtracking algorithm step by step (every start position,
// the longest repetition of a closure first, then one less, down to none),
// with two changes that leave found / not found exactly as that algorithm
// gives it:
//   - the recursion over closures runs on an explicit stack, so a template of
//     thousands of closures cannot overflow the machine stack;
//   - every (token, position) pair from which the rest of a template already
//     failed within a record is remembered and not tried again, as in a
//     memoising backtracker: each pair is tried at most once per record, so
//     the work per record is polynomial in the record and template lengths.
// The matcher allocates nothing while matching: its scratch is sized once,
// for the longest template, before the search starts.
// Tested by tests/unit/matcher_test.cpp (a table, an unmemoised reference,
// and blow-up cases) and the differential test against GNU grep.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "match/fast_path.h"
#include "match/literal_path.h"
#include "pattern/template.h"

namespace trawl {

// Positions the memo can tell apart: a record's characters and its end.
inline constexpr std::size_t MATCH_POSITIONS = 128;

class MatchScratch {
 public:
  // Room for templates of up to `tokens` tokens.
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
  // One closure being backtracked over: the `match_here` call it belongs to
  // (for the memo) and the positions still to try for the rest.
  struct Frame {
    const Token* entry;
    const Token* rest;
    std::uint8_t entry_position;
    std::uint8_t low;   // the closure's start: the last position to try
    std::uint8_t next;  // the position being tried
  };
  static constexpr std::size_t POSITION_WORDS = MATCH_POSITIONS / 64;
  struct FailedRow {
    std::uint64_t bits[POSITION_WORDS];
  };

  std::vector<FailedRow> failed_;   // by token ordinal
  std::vector<std::uint32_t> dirty_;  // ordinals whose row has a bit set
  std::vector<Frame> frames_;
  std::uint64_t impossible_ = 0;
};

// Whether `tmpl` matches `record` at some position. A record holds fewer than
// MATCH_POSITIONS bytes (the reader cuts longer lines; bytes past that are not
// looked at) and no zero byte: its end stands for the terminating zero.
[[nodiscard]] bool match_line(std::string_view record, const Token* tmpl, MatchScratch& scratch);

// The engine for one template, chosen once before the search: the
// bit-parallel fast path for a template with closures that it can take, the
// backtracker for every other (without closures it is linear already).
// Either gives exactly what match_line gives.
class LineMatcher {
 public:
  explicit LineMatcher(const Token* tmpl);
  [[nodiscard]] bool match(std::string_view record, MatchScratch& scratch) const {
    if (record.size() >= MATCH_POSITIONS) record = record.substr(0, MATCH_POSITIONS - 1);
    if (record.size() < shortest_) return false;
    if (literal_) return literal_->match(record);
    return fast_ ? fast_->match(record) : match_line(record, tmpl_, scratch);
  }
  [[nodiscard]] bool fast() const { return literal_.has_value() || fast_.has_value(); }
  // A byte that every record this template matches holds, when one is known.
  [[nodiscard]] std::optional<char> required_byte() const {
    return literal_ ? literal_->required_byte() : std::nullopt;
  }

 private:
  const Token* tmpl_;
  // Each character token outside a closure consumes one byte, and no token
  // matches past the record's end: a shorter record can't match.
  std::size_t shortest_ = 0;
  std::optional<LiteralMatcher> literal_;
  std::optional<BitParallelMatcher> fast_;
};

}  // namespace trawl
