// Case folding, the one copy of it: expressions and records are folded the
// same way, so that a folded record meets a folded template.
// Tested by tests/unit/compile_test.cpp and the end-to-end fold cases.
#pragma once

#include <span>

namespace trawl {

[[nodiscard]] constexpr char upcase_char(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Turns every byte a..z into the byte 32 below it, in place; no other byte
// changes. Gives back the text.
inline std::span<char> upcase_text(std::span<char> text) {
  for (char& c : text) c = upcase_char(c);
  return text;
}

}  // namespace trawl
