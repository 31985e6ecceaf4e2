// What the matchers need to know of tokens, in one place.
#pragma once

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

}  // namespace trawl
