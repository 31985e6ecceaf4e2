// The matcher: does a template match a record anywhere?
// The backtracker follows the backtracking algorithm step by step (every
// start position, the longest repetition of a closure first, then one less,
// down to none), with two changes that leave found / not found exactly as
// that algorithm gives it:
//   - the recursion over closures runs on an explicit stack, so a template of
//     thousands of closures cannot overflow the machine stack;
//   - every (token, position) pair from which the rest of a template already
//     failed within a record is remembered and not tried again, as in a
//     memoising backtracker: each pair is tried at most once per record, so
//     the work per record is polynomial in the record and template lengths.
// LineMatcher holds the matcher chosen for one template before the search:
// the literal matcher, the bit-parallel matcher or the backtracker, each
// giving exactly what match_line gives. Matchers are immutable; what
// matching a record changes lives in the MatchScratch, which is sized before
// the search so that matching allocates nothing.
// Tested by tests/unit/matcher_test.cpp (tables on every matcher that takes
// each template, an unmemoised reference, and blow-up cases) and the
// differential test against GNU grep.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

#include "match/record/bit_parallel_matcher.h"
#include "match/record/literal_matcher.h"
#include "match/record/match_scratch.h"
#include "match/shape.h"
#include "pattern/template.h"

namespace trawl {

// Whether `tmpl` matches `record` at some position. A record holds at most
// RECORD_CHARS bytes (the reader cuts longer lines; bytes past that are not
// looked at) and no zero byte: its end stands for the terminating zero.
[[nodiscard]] bool match_line(std::string_view record, const Token* tmpl, MatchScratch& scratch);

// The backtracker as a matcher: it takes every template.
class Backtracker {
 public:
  [[nodiscard]] static Backtracker build(const TemplateShape& shape) { return Backtracker(shape); }
  [[nodiscard]] bool match(std::string_view record, MatchScratch& scratch) const {
    return match_line(record, tmpl_, scratch);
  }
  void prepare(MatchScratch& scratch) const { scratch.reserve_memo(tokens_); }

 private:
  explicit Backtracker(const TemplateShape& shape) : tmpl_(shape.first), tokens_(shape.tokens) {}
  const Token* tmpl_;
  std::size_t tokens_;
};

enum class MatcherKind {
  AUTO,          // the choice of the search: the first below that takes the template
  LITERAL,       // a fixed string (LiteralMatcher)
  BIT_PARALLEL,  // the live elements as bits (BitParallelMatcher)
  BACKTRACK,     // match_line; takes every template
};

class LineMatcher {
 public:
  // The matcher the search uses for `tmpl`: the literal matcher when it
  // takes the template, else the bit-parallel matcher when it does, else the
  // backtracker.
  explicit LineMatcher(const Token* tmpl);
  // That matcher, or the kind asked for; none when it does not take `tmpl`.
  [[nodiscard]] static std::optional<LineMatcher> build(const Token* tmpl, MatcherKind kind);

  [[nodiscard]] bool match(std::string_view record, MatchScratch& scratch) const {
    if (record.size() > RECORD_CHARS) record = record.substr(0, RECORD_CHARS);
    if (record.size() < shortest_) return false;
    if (const auto* literal = std::get_if<LiteralMatcher>(&matcher_)) return literal->match(record);
    if (const auto* fast = std::get_if<BitParallelMatcher>(&matcher_)) return fast->match(record, scratch);
    return std::get_if<Backtracker>(&matcher_)->match(record, scratch);
  }
  // Makes `scratch` large enough for this matcher that matching allocates
  // nothing.
  void prepare(MatchScratch& scratch) const;

  // LITERAL, BIT_PARALLEL or BACKTRACK.
  [[nodiscard]] MatcherKind kind() const;
  // Not the backtracker.
  [[nodiscard]] bool fast() const { return !std::holds_alternative<Backtracker>(matcher_); }
  // A byte that every record this template matches holds, when one is known
  // (the literal matcher's rarest byte); records without it can be passed
  // over.
  [[nodiscard]] std::optional<char> required_byte() const {
    const auto* literal = std::get_if<LiteralMatcher>(&matcher_);
    return literal != nullptr ? literal->required_byte() : std::nullopt;
  }

 private:
  using Matcher = std::variant<LiteralMatcher, BitParallelMatcher, Backtracker>;
  LineMatcher(const TemplateShape& shape, Matcher matcher)
      : matcher_(std::move(matcher)), shortest_(shape.shortest) {}

  Matcher matcher_;
  std::size_t shortest_;
};

}  // namespace trawl
