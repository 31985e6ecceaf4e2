/*
 * Turns a template into one mask of element positions per byte value, then runs a record through
 * those masks in a single pass. Building yields nothing for a template that is empty, too long or
 * malformed. Matching only reads the built masks and keeps its live set in a local word.
 */
#include "match/fast_path.h"

#include <cstring>

#include "match/elements.h"

namespace trawl {
namespace {

bool takes(const Token& token, char c) {
  switch (token.type) {
    case TokenType::LITCHAR: return signed_byte(c) == token.lchar;
    case TokenType::ANY: return c != '\n';
    case TokenType::CCL: return class_has(signed_byte(c), *token.string);
    case TokenType::NCCL: return !class_has(signed_byte(c), *token.string);
    default: return false;
  }
}


}  // namespace

std::optional<BitParallelMatcher> BitParallelMatcher::build(const Token* tmpl) {
  BitParallelMatcher m;
  const Token* token = tmpl;
  if (token != nullptr && token->type == TokenType::BOL) {
    m.anchored_ = true;
    token = token->next;
  }
  std::size_t count = 0;
  int best_rarity = 0;
  for (; token != nullptr; token = token->next) {
    // Exactly 63 elements still fit: the done bit is then bit 63, the top of the word.
    if (count == FAST_PATH_ELEMENTS) return std::nullopt;
    const std::uint64_t bit = std::uint64_t{1} << count;
    if (token->type == TokenType::EOL) {
      if (token->next != nullptr) return std::nullopt;
      // EOL enters no accepts_ mask, so its live bit dies on the next step.
      m.eol_ = bit;
    } else {
      const bool repeated = token->type == TokenType::CLOSURE;
      if (repeated) {
        token = token->next;
        if (token == nullptr) return std::nullopt;
        m.repeated_ |= bit;
      }
      if (!is_character_token(*token)) return std::nullopt;
      for (int c = 0; c < 256; ++c) {
        if (takes(*token, static_cast<char>(c))) m.accepts_[c] |= bit;
      }
      if (!repeated && token->type == TokenType::LITCHAR) {
        const char c = static_cast<char>(token->lchar);
        // The first literal is taken whatever its rarity; a tie keeps the earlier one.
        if (!m.has_required_ || rarity(c) > best_rarity) {
          m.has_required_ = true;
          m.required_ = c;
          best_rarity = rarity(c);
        }
      }
    }
    ++count;
  }
  if (count == 0) return std::nullopt;
  m.done_ = std::uint64_t{1} << count;
  m.start_ = m.close(1);
  return m;
}

bool BitParallelMatcher::match(std::string_view record) const {
  // No start position: nothing matches an empty record, anchors included.
  if (record.empty()) return false;
  if (has_required_ && std::memchr(record.data(), required_, record.size()) == nullptr) return false;
  std::uint64_t state = anchored_ ? start_ : 0;
  for (const char c : record) {
    if (!anchored_) state |= start_;
    // Tested before the byte is consumed, since no mask holds the done bit and the step would drop
    // it.
    if ((state & done_) != 0 || ((state & eol_) != 0 && c == '\n')) return true;
    const std::uint64_t moved = state & accepts_[static_cast<unsigned char>(c)];
    // For a*b, start_ is 0b011; 'a' leaves 0b011, then 'b' gives 0b100, the done bit.
    state = close(((moved & ~repeated_) << 1) | (moved & repeated_));
    if (state == 0 && anchored_) return false;
  }
  // Catches a match that ends with the last byte.
  return (state & done_) != 0;
}

}  // namespace trawl
