// The compiled form of one alternative: a chain of small typed tokens that the
// matcher walks from first to last, the 128-bit member set of a class, and
// the diagnostic listing written for every template.
// Invariants of every template the compiler gives out: BOL only first, EOL
// only last; a CLOSURE is directly followed by its operand (LITCHAR, ANY, CCL
// or NCCL) and is never itself an operand; the last token's `next` is null;
// `ordinal` numbers the tokens 0, 1, 2, ... along the chain.
// Tested by tests/unit/listing_test.cpp and tests/unit/compile_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trawl {

class Output;

// The code of a token type is the byte stored in `Token::type`.
enum class TokenType : std::uint8_t {
  BOL = '^',
  EOL = '$',
  ANY = '.',
  LITCHAR = 'L',
  CCL = '[',
  NCCL = '!',
  CLOSURE = '*',
  ESCAPE = '\\',  // never made by the compiler; the matcher reports it
  CCLEND = ']',   // never made by the compiler; the matcher reports it
};

inline constexpr std::size_t CLASS_SET_BYTES = 16;

struct ClassSet {
  std::uint8_t bits[CLASS_SET_BYTES];
  std::uint32_t id;  // what the listing writes for this set
};

struct Token {
  TokenType type;
  std::int8_t lchar;   // LITCHAR only
  ClassSet* string;    // CCL and NCCL only; owned by the token
  Token* next;         // null in the last token
  std::uint32_t id;    // what the listing writes for this token
  std::uint32_t ordinal;  // place in its chain, from 0
};

// Characters are compared as signed 8-bit values; this is the one conversion.
[[nodiscard]] constexpr std::int8_t signed_byte(char c) { return static_cast<std::int8_t>(c); }

// Only the low seven bits of a character choose its bit, so a byte from 0x80
// to 0xFF shares the bit of the byte 128 below it.
inline void class_add(int c, ClassSet& set) {
  set.bits[(c & 0x7F) >> 3] = static_cast<std::uint8_t>(set.bits[(c & 0x7F) >> 3] | (1u << (c & 7)));
}
[[nodiscard]] inline bool class_has(int c, const ClassSet& set) {
  return (set.bits[(c & 0x7F) >> 3] >> (c & 7)) & 1u;
}

class Heap;

// Releases every token of the chain and the class sets they own.
void release_template(Heap& heap, Token* first);

// Writes the listing of the template that starts at `first`.
void dump_template(const Token* first, Output& out);

// The number of tokens in a template.
[[nodiscard]] std::size_t template_length(const Token* first);

}  // namespace trawl
