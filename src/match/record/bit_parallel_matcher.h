// The bit-parallel matcher, for templates that are not one fixed string,
// with closures or without, chosen once per template when the search
// starts. A template is a sequence of elements, each one character
// predicate (LITCHAR, ANY, CCL, NCCL), possibly repeated by a CLOSURE, with
// an optional BOL in front and EOL at the end. The backtracker
// tries every repetition count of every closure from every start position,
// so it finds a match exactly when some start position and some choice of
// counts lets every element match in turn: that is what the set of live
// element positions below computes, one record byte at a time.
//
//   state bit i: elements 0..i-1 have matched, element i is next
//   on byte c:   live elements that accept c move on (a repeated one stays)
//   closure:     a live repeated element may also be skipped; over a run
//                of repeated elements that is one carry: adding the live
//                bits of the run to the run's mask ripples from the lowest
//                live one up past the run's end, and the bits it flips are
//                exactly the ones the skips make live
//   found:       the bit past the last element is live, or EOL is live at
//                a line feed (EOL consumes nothing)
//
// The state is as many 64-bit words as the elements need (one more bit is
// the end); past one word it lives in the MatchScratch. Only templates that
// hold the compiler's invariants take this matcher, up to
// BIT_PARALLEL_ELEMENTS elements; for any other the caller keeps the
// backtracker, which stays the reference. A record with no byte of a
// required LITCHAR (one not under a closure) is rejected before the loop.
// Tested by tests/unit/matcher_test.cpp, against the backtracker and an
// unmemoised reference, and by fuzz/compile_fuzz.cpp.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "match/record/match_scratch.h"
#include "match/shape.h"

namespace trawl {

// The longest command-line argument makes fewer elements than this.
inline constexpr std::size_t BIT_PARALLEL_ELEMENTS = 128 * 1024;

class BitParallelMatcher {
 public:
  // None when the template can't take this matcher.
  [[nodiscard]] static std::optional<BitParallelMatcher> build(const TemplateShape& shape);

  [[nodiscard]] bool match(std::string_view record, MatchScratch& scratch) const {
    // No start position: nothing matches an empty record, anchors included.
    if (record.empty()) return false;
    if (has_required_ && std::memchr(record.data(), required_, record.size()) == nullptr) return false;
    // PERF: only long templates take the scratch, so the common ones keep
    // their registers.
    return words_ == 1 ? match_one_word(record) : match_words(record, scratch);
  }
  // Makes `scratch` large enough that matching allocates nothing.
  void prepare(MatchScratch& scratch) const {
    if (words_ > 1) scratch.reserve_live(words_);
  }

 private:
  BitParallelMatcher() = default;
  using Word = std::uint64_t;
  static constexpr std::size_t WORD_BITS = 64;
  static constexpr std::size_t BYTES = 256;

  [[nodiscard]] bool match_one_word(std::string_view record) const;
  [[nodiscard]] bool match_words(std::string_view record, MatchScratch& scratch) const;
  // Makes the skips over repeated elements live in `state` (`words_` words).
  void close(Word* state) const;

  std::size_t words_ = 0;
  std::vector<Word> accepts_;   // BYTES rows of words_: the elements that take a byte
  std::vector<Word> repeated_;  // elements under a closure
  std::vector<Word> start_;     // live at a start position
  std::vector<Word> done_;      // the bit past the last element
  std::vector<Word> eol_;       // the EOL element, when there is one
  bool has_eol_ = false;
  bool anchored_ = false;       // BOL first: only the record start
  bool has_required_ = false;
  char required_ = 0;
};

}  // namespace trawl
