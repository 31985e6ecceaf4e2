/*
 * Tries the template at each start position of one record, walking the tokens in order and
 * recursing on the rest of the template wherever a closure may give characters back. One object
 * serves a whole call, so its count of unmatched token types adds up over all starts and retries.
 */
#include "testing/reference_matcher.h"

#include <algorithm>
#include <optional>
#include <string>

namespace trawl::testing {
namespace {

class Reference {
 public:
  explicit Reference(std::string_view record) : text_(record) {}

  // 0: no match; 1: matched, consuming nothing; 2: matched one character.
  int omatch(std::size_t& position, const Token& token) {
    const char c = text_.c_str()[position];
    // Nothing matches at the end of the text, not even EOL, which needs a real line feed.
    if (c == '\0') return 0;
    int consumed = 0;
    switch (token.type) {
      case TokenType::LITCHAR:
        if (signed_byte(c) == token.lchar) consumed = 2;
        break;
      case TokenType::BOL:
        if (position == 0) consumed = 1;
        break;
      case TokenType::ANY:
        if (c != '\n') consumed = 2;
        break;
      case TokenType::EOL:
        if (c == '\n') consumed = 1;
        break;
      case TokenType::CCL:
        if (class_has(signed_byte(c), *token.string)) consumed = 2;
        break;
      case TokenType::NCCL:
        if (!class_has(signed_byte(c), *token.string)) consumed = 2;
        break;
      default:
        ++impossible;
        break;
    }
    if (consumed == 2) ++position;
    return consumed;
  }

  // The end of the match, or none.
  std::optional<std::size_t> match_here(std::size_t position, const Token* token) {
    const std::size_t start = position;
    if (token == nullptr) return std::nullopt;
    while (token != nullptr) {
      if (token->type == TokenType::CLOSURE && token->next != nullptr) {
        const Token& operand = *token->next;
        const std::size_t closure_start = position;
        // An operand that consumes nothing would repeat for ever; the
        // compiler never makes one, and stopping keeps hand-made ones finite.
        while (text_.c_str()[position] != '\0' && omatch(position, operand) == 2) {
        }
        const Token* const rest = operand.next;
        // A closure that ends the template has nothing to back off for, so its longest run stands.
        if (rest == nullptr) break;
        // Longest run first. For a closure over "a" followed by "ab", on "aab" the run reaches 2,
        // where the rest fails; at 1 it matches. Comparing with closure_start before the decrement
        // keeps the unsigned index from wrapping below zero.
        for (std::size_t at = position;; --at) {
          if (const auto end = match_here(at, rest)) return end;
          if (at == closure_start) return std::nullopt;
        }
      }
      if (omatch(position, *token) == 0) return std::nullopt;
      token = token->next;
    }
    // This is the index of the last character matched, not one past it: two characters from 0 give
    // 1. An empty match gives start, as a match of one character does.
    return position > start ? std::max(start, position - 1) : start;
  }

  // An empty record offers no start position, so no template matches it.
  bool match_line(const Token* tmpl) {
    for (std::size_t start = 0; text_.c_str()[start] != '\0'; ++start) {
      if (match_here(start, tmpl)) return true;
    }
    return false;
  }

  std::uint64_t impossible = 0;

 private:
  std::string text_;  // c_str() gives the terminating zero
};

}  // namespace

ReferenceResult reference_match_line(std::string_view record, const Token* tmpl) {
  Reference reference(record);
  const bool found = reference.match_line(tmpl);
  return {found, reference.impossible};
}

}  // namespace trawl::testing
