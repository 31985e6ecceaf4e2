// The template listing, one line per token (two when the token writes a line
// feed of its own), then an empty line.
#include <string_view>

#include "pattern/template.h"
#include "platform/output.h"

namespace trawl {
namespace {

constexpr std::size_t TYPE_NAME_WIDTH = 8;
// Characters 0..126 are listed; 127 never is, even when its bit is set.
constexpr int LISTED_CHARS = 127;

std::string_view type_name(TokenType type) {
  switch (type) {
    case TokenType::BOL: return "BOL";
    case TokenType::EOL: return "EOL";
    case TokenType::ANY: return "ANY";
    case TokenType::LITCHAR: return "LITCHAR";
    case TokenType::CCL: return "CCL";
    case TokenType::NCCL: return "NCCL";
    case TokenType::CLOSURE: return "CLOSURE";
    case TokenType::ESCAPE: return "ESCAPE";
    case TokenType::CCLEND: return "CCLEND";
  }
  // A type byte that matches no enumerator ends here; the text is longer than TYPE_NAME_WIDTH and
  // is written uncut.
  return "**** unknown ****";
}

// Digits come out lowest first, so they are stored, then written backwards: 0x1F stores F, 1 and
// writes 1F. The do loop makes zero write one 0; eight digits hold any 32-bit value.
void put_hex(Output& out, std::uint32_t value) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out.put(digits[--n]);
}

}  // namespace

void dump_template(const Token* first, Output& out) {
  for (const Token* token = first; token != nullptr; token = token->next) {
    out.put_padded(type_name(token->type), TYPE_NAME_WIDTH);
    out.write(" at: 0x");
    put_hex(out, token->id);
    out.put(',');
    // Only class tokens have a set to follow; take_token() leaves string null, so other types must
    // not read it.
    switch (token->type) {
      case TokenType::CCL:
      case TokenType::NCCL:
        out.write("string (at 0x");
        put_hex(out, token->string->id);
        out.write(") =<");
        for (int c = 0; c < LISTED_CHARS; ++c) {
          // A member from 0x80 up shows as the character 128 below it: 0xE9 is listed as i.
          if (class_has(c, *token->string)) out.put(static_cast<char>(c));
        }
        out.write(">, ");
        break;
      case TokenType::LITCHAR:
        out.write("lchar = ");
        out.put(static_cast<char>(token->lchar));
        out.write(", ");
        break;
      default:
        break;
    }
    out.write("next = 0x");
    // Identifiers start at 1, so 0 marks the last token.
    put_hex(out, token->next != nullptr ? token->next->id : 0);
    out.put('\n');
  }
  out.put('\n');
}

}  // namespace trawl
