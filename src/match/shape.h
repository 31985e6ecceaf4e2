// What the matchers and block engines need to know of a template's shape,
// found once before the search starts; each matcher's `build` and each block
// engine's maker decides from it whether it takes the template. A template
// need not be one the compiler made: tests and fuzzers hand-make others, and
// only the backtracker takes those.
// Tested by tests/unit/matcher_test.cpp (which matchers take which
// templates) and tests/unit/block_engine_test.cpp (which block engines do).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "pattern/template.h"

namespace trawl {

// A template that comes down to one fixed string, in order:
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
struct LiteralForm {
  const Token* from = nullptr;  // the string's first token, null when it is empty
  std::size_t length = 0;       // in bytes, the EOL's line feed included
  bool anchored = false;
};

// The rarest in text (by match/byte_frequency.h) of the runs of LITCHARs
// that every match of a template holds in its record, before any token that
// can take a line feed; `anchored` when it
// starts right after the template's BOL. It holds no line feed, so in raw
// text no dropped carriage return stands inside it.
struct LiteralFactor {
  std::string bytes;  // empty when there is none
  bool anchored = false;
};

struct TemplateShape {
  const Token* first = nullptr;
  std::size_t tokens = 0;
  // Holds the compiler's invariants (pattern/template.h), and has a token.
  bool well_formed = false;
  bool closures = false;
  // Elements after a leading BOL: character tokens, each perhaps under a
  // closure, and an EOL; counted when the template is well formed.
  std::size_t elements = 0;
  // Each character token outside a closure consumes one byte, and no token
  // matches past the record's end: a shorter record can't match. Zero unless
  // every token has a rule and each closure repeats a character token, so
  // that a token of no rule still meets the backtracker, which counts it.
  std::size_t shortest = 0;
  std::optional<LiteralForm> literal;  // when well formed and of that form
  LiteralFactor factor;
};

[[nodiscard]] TemplateShape analyse_template(const Token* tmpl);

// Whether the template matches a record exactly when its factor occurs in
// the raw bytes of that record's line, for a line that is one record
// (platform/record_reader.h, line_is_one_record): the template is its
// factor alone (a literal form, unanchored, with no EOL), and the factor
// holds no carriage return or zero byte, so that the CR a line may drop
// before its line feed takes no part in it; under folding no small letter,
// which a folded record never holds but a caseless scan would take.
[[nodiscard]] bool factor_decides(const TemplateShape& shape, bool fold_case);

// Whether the template matches exactly the records whose text holds a
// character other than a line feed: one ANY alone. A record's line feed
// ends it, so those are the records whose text is neither empty (a zero
// byte first) nor a line feed alone.
[[nodiscard]] bool matches_any_character(const TemplateShape& shape);

}  // namespace trawl
