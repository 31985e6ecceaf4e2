// Reading the characters of an expression: escapes, class members, and the
// raw "|" scan that splits alternatives. Texts are zero-terminated; a
// position never moves past the terminating zero.
// Tested by tests/unit/escape_test.cpp.
#pragma once

#include "pattern/template.h"

namespace trawl {

// Gives the character at `position`, decoding a backslash escape, and moves
// `position` past what it read.
[[nodiscard]] char decode_escape(const char*& position);

// Adds the class members that start at `position` to `set`, up to the
// delimiter or the end of the text; gives the position of the delimiter, or
// of the terminating zero.
[[nodiscard]] const char* fill_class(char delimiter, const char* position, ClassSet& set);

// The position just after the first byte `c` of `text`, or none.
[[nodiscard]] char* skip_past(char c, char* text);

}  // namespace trawl
