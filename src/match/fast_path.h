// A bit-parallel fast path for templates with closures, chosen once per
// template when the search starts. A template is a sequence of elements, each
// one character predicate (LITCHAR, ANY, CCL, NCCL), possibly repeated by a
// CLOSURE, with an optional BOL in front and EOL at the end. The backtracker
// tries every repetition count of every closure from every start position,
// so it finds a match exactly when some start position and some choice of
// counts lets every element match in turn: that is what the set of live
// element positions below computes, one record byte at a time.
//
//   state bit i: elements 0..i-1 have matched, element i is next
//   on byte c:   live elements that accept c move on (a repeated one stays)
//   closure:     a live repeated element may also be skipped
//   found:       the bit past the last element is live, or EOL is live at
//                a line feed (EOL consumes nothing)
//
// Only templates of at most FAST_PATH_ELEMENTS elements that hold the
// compiler's invariants take this path; for any other the caller keeps the
// backtracker, which stays the reference. A record with no byte of a
// required LITCHAR (one not under a closure) is rejected before the loop.
// Tested by tests/unit/matcher_test.cpp, against the backtracker and an
// unmemoised reference, and by fuzz/compile_fuzz.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pattern/template.h"

namespace trawl {

inline constexpr std::size_t FAST_PATH_ELEMENTS = 63;  // one bit is the end

class BitParallelMatcher {
 public:
  // None when the template can't take this path.
  [[nodiscard]] static std::optional<BitParallelMatcher> build(const Token* tmpl);

  [[nodiscard]] bool match(std::string_view record) const;

 private:
  BitParallelMatcher() = default;
  [[nodiscard]] std::uint64_t close(std::uint64_t state) const {
    for (;;) {
      const std::uint64_t next = state | ((state & repeated_) << 1);
      if (next == state) return state;
      state = next;
    }
  }

  std::uint64_t accepts_[256] = {};  // by byte: the elements that take it
  std::uint64_t repeated_ = 0;       // elements under a closure
  std::uint64_t start_ = 0;          // live at a start position
  std::uint64_t done_ = 0;           // the bit past the last element
  std::uint64_t eol_ = 0;            // the EOL element, when there is one
  bool anchored_ = false;            // BOL first: only the record start
  bool has_required_ = false;
  char required_ = 0;
};

}  // namespace trawl
