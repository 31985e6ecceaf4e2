// PERF: how common a byte is in text, the one model of it. Matchers and
// block engines search first for the rarest bytes a match needs; the choice
// changes the speed, never the result.
// Tested through the matchers and block engines that use it: any answer is
// right, so no test pins the numbers.
#pragma once

#include <string_view>

namespace trawl {

// Higher is more common: letters by their frequency in English, then a
// rough order from prose, source code and logs for the other bytes. Under
// `folded` a capital stands for both cases (the text is folded too);
// otherwise capitals alone are rarer.
[[nodiscard]] constexpr int commonness(unsigned char c, bool folded) {
  constexpr std::string_view by_frequency = "etaoinsrhldcumfpgwybvkxjqz";
  const auto lower = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  if (const auto at = by_frequency.find(static_cast<char>(lower)); at != std::string_view::npos) {
    const int letter = 97 - static_cast<int>(at) * 3;
    return lower == c || folded ? letter : letter / 3;
  }
  if (c == ' ') return 110;
  if (c >= '0' && c <= '9') return 40;
  if (c == '\t' || c == '.' || c == ',' || c == '_' || c == '-' || c == '(' || c == ')' || c == '*' || c == '/')
    return 35;
  if (c >= 0x80) return 5;
  return 15;
}

}  // namespace trawl
