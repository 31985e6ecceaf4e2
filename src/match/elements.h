// What the matchers need to know of tokens, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Calls visit(token, repeated) for each element of a well-formed template,
// from `token` (past a leading BOL) on, in order: a character token, and
// whether a closure repeats it; or the closing EOL, never repeated.
template <typename Visit>
void for_each_element(const Token* token, Visit&& visit) {
  for (; token != nullptr; token = token->next) {
    const bool repeated = token->type == TokenType::CLOSURE;
    if (repeated) token = token->next;
    visit(*token, repeated);
  }
}

// Whether a character token takes byte `c` of a record.
[[nodiscard]] inline bool token_takes(const Token& token, char c) {
  switch (token.type) {
    case TokenType::LITCHAR: return signed_byte(c) == token.lchar;
    case TokenType::ANY: return c != '\n';
    case TokenType::CCL: return class_has(signed_byte(c), *token.string);
    case TokenType::NCCL: return !class_has(signed_byte(c), *token.string);
    default: return false;
  }
}

// Sets of element positions, one bit each, over `words` 64-bit words: makes
// the skips over repeated elements live in `state`. Over a run of repeated
// elements that is one carry: adding the live bits of the run to the run's
// mask ripples from the lowest live one up past the run's end, and the bits
// it flips are exactly the ones the skips make live. The carry stops at the
// first element past the run, which is not repeated.
//   state |= ((state & repeated) + repeated) ^ repeated, as one long sum.
inline void close_repeats(std::uint64_t* state, const std::uint64_t* repeated, std::size_t words) {
  std::uint64_t carry = 0;
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint64_t run = repeated[w];
    const std::uint64_t live = state[w] & run;
    const std::uint64_t sum = run + live;
    const std::uint64_t out = sum < run ? 1 : 0;
    const std::uint64_t total = sum + carry;
    const std::uint64_t out2 = total < sum ? 1 : 0;
    state[w] |= total ^ run;
    carry = out | out2;
  }
}

}  // namespace trawl
