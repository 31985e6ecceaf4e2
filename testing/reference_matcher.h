// Test-only: the matcher as plainly as it can be written, to be the oracle of
// the real one. It walks the template exactly as the backtracking algorithm
// reads, recursing once per closure being backed off, with no memo and no
// shortcut, so its work grows without bound on templates of many closures:
// give it short records and few closures. It also counts the tokens met that
// have no matching rule, one for each time such a token is tried.
// Tested by tests/unit/matcher_test.cpp, which compares it with the real
// matcher.
#pragma once

#include <cstdint>
#include <string_view>

#include "pattern/template.h"

namespace trawl::testing {

struct ReferenceResult {
  bool found;
  std::uint64_t impossible;  // times "omatch: can't happen" would be written
};

// Whether `tmpl` matches `record` at some start position. The record's end
// stands for its terminating zero; a zero byte inside it ends it as well.
[[nodiscard]] ReferenceResult reference_match_line(std::string_view record, const Token* tmpl);

}  // namespace trawl::testing
