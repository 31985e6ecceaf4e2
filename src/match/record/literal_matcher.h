// The literal matcher, for templates that come down to one fixed string
// (LiteralForm in match/shape.h), chosen once per template when the search
// starts.
// Tested by tests/unit/matcher_test.cpp and the differential tests against
// the backtracker.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "match/shape.h"
#include "platform/record_reader.h"

namespace trawl {

class LiteralMatcher {
 public:
  // Room for the string: a longer one never fits in a record, so the
  // backtracker keeps those templates (they are rare and fail fast).
  static constexpr std::size_t ROOM = RECORD_CHARS;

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

  char bytes_[ROOM] = {};
  std::size_t length_ = 0;
  std::size_t probe_ = 0;  // offset of the byte searched for first (the rarest)
  bool anchored_ = false;
};

}  // namespace trawl
