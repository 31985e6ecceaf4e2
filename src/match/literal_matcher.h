// A fast path for templates that come down to one fixed string (LiteralForm
// in match/shape.h), chosen once per template when the search starts.
// Tested by tests/unit/matcher_test.cpp and the differential tests against
// the backtracker.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "match/shape.h"

namespace trawl {

// Room for the string: a template longer than a record can never match, so
// the backtracker keeps those (they are rare and fail fast).
inline constexpr std::size_t LITERAL_PATH_BYTES = 128;

class LiteralMatcher {
 public:
  // None when the template is not of that form, or its string is too long.
  [[nodiscard]] static std::optional<LiteralMatcher> build(const TemplateShape& shape);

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
