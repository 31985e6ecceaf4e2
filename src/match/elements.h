// What the fast paths need to know of tokens, in one place.
#pragma once

#include <string_view>

#include "pattern/template.h"

namespace trawl {

// A token that matches one character: what a closure can repeat.
[[nodiscard]] inline bool is_character_token(const Token& token) {
  switch (token.type) {
    case TokenType::LITCHAR:
    case TokenType::ANY:
    case TokenType::CCL:
    case TokenType::NCCL: return true;
    default: return false;
  }
}

// PERF: how rare a byte is in text, higher is rarer: letters by their
// frequency in English, any other byte as a middling letter. The fast paths
// search first for the rarest byte that every match needs; the choice
// changes the speed, never the result.
[[nodiscard]] inline int rarity(char c) {
  static constexpr std::string_view common = " etaoinsrhldcumfpgwybvkxjqz";
  const auto at = common.find(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return static_cast<int>(at == std::string_view::npos ? common.size() / 2 : at);
}

}  // namespace trawl
