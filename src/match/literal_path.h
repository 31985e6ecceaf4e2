// A fast path for templates that come down to one fixed string, chosen once
// per template when the search starts. Such a template is, in order:
//   - any number of leading closures over character tokens, which can match
//     nothing: a template that starts with one matches at some start position
//     exactly when its rest does (take no repetition at the rest's position;
//     and no token but a closure matches at the record's end, so the rest
//     never needs a start position the record lacks);
//   - an optional BOL (only when no closure leads);
//   - LITCHARs;
//   - an optional EOL, which matches at a line feed and consumes nothing: a
//     line feed at the end of the string.
// So the template matches a non-empty record exactly when the string occurs
// in it (at its start under BOL); an empty string (a template of closures
// alone, or a bare BOL) matches every non-empty record.
// Tested by tests/unit/matcher_test.cpp and the differential tests against
// the backtracker.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "pattern/template.h"

namespace trawl {

// Room for the string: a template longer than a record can never match, so
// the backtracker keeps those (they are rare and fail fast).
inline constexpr std::size_t LITERAL_PATH_BYTES = 128;

class LiteralMatcher {
 public:
  // None when the template is not of that form.
  [[nodiscard]] static std::optional<LiteralMatcher> build(const Token* tmpl);

  [[nodiscard]] bool match(std::string_view record) const;

  // A byte that every record this template matches holds, when there is one.
  [[nodiscard]] std::optional<char> required_byte() const {
    if (length_ == 0) return std::nullopt;
    return bytes_[probe_];
  }

 private:
  LiteralMatcher() = default;

  char bytes_[LITERAL_PATH_BYTES] = {};
  std::size_t length_ = 0;
  std::size_t probe_ = 0;  // offset of the byte searched for first (the rarest)
  bool anchored_ = false;
};

}  // namespace trawl
