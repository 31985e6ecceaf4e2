// PERF: how common a byte is in text, the one model of it (an order, and
// the shares it was read from). Matchers and block engines search first for
// the rarest bytes a match needs; the choice changes the speed, never the
// result.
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

namespace trawl {

// PERF: how often each byte stands in text, in parts of 100 000, measured
// on man pages, documentation and C headers (bytes 0x80 and up were too
// rare to count, and are given a small share); for block engines that
// weigh byte sets, where an order of bytes is not enough. No byte is given
// none, so that a set's share is zero only when the set is empty.
[[nodiscard]] constexpr int text_share(unsigned char c) {
  constexpr int SHARES[128] = {
      1,     1,    1,    1,    1,    1,    1,    1,    1,    3,    2328, 1,    1,    1,    1,    1,
      1,     1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,
      11081, 4,    630,  128,  73,   10,   70,   153,  443,  315,  376,  19,   410,  1803, 1710, 1734,
      2424,  1765, 2305, 1345, 1441, 945,  1051, 623,  650,  641,  1656, 92,   468,  385,  495,  3,
      50,    366,  310,  308,  246,  858,  314,  488,  158,  738,  28,   37,   241,  142,  531,  514,
      385,   6,    906,  505,  728,  194,  68,   146,  87,   57,   28,   603,  1730, 603,  4,    440,
      142,   3368, 1211, 2211, 1904, 6003, 1704, 915,  1615, 3597, 298,  269,  2237, 1755, 3096, 3321,
      1579,  217,  3090, 4010, 4337, 1641, 586,  400,  174,  796,  49,   23,   15,   23,   16,   1,
  };
  return c < 128 ? SHARES[c] : 5;
}
inline constexpr int TEXT_SHARE_WHOLE = 100000;

}  // namespace trawl
