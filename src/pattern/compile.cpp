/*
 * Turns expression text into singly linked token chains, one for each "|" alternative.
 * compile_expression walks the alternatives and stops at the first one compile_template refuses. A
 * finished chain has BOL only at its front, EOL only at its end and a character token right after
 * each CLOSURE, the same rules translate_prefilter checks.
 */
#include "pattern/compile.h"

#include <cstring>

#include "pattern/escape.h"
#include "pattern/text.h"
#include "platform/output.h"

namespace trawl {
namespace {

// Building a chain: `tail` is the last token made, `before_tail` the token in
// front of it (a CLOSURE spliced in front of `tail` becomes that token).
struct Chain {
  Token* first = nullptr;
  Token* before_tail = nullptr;
  Token* tail = nullptr;
  bool last_was_closure = false;

  void link(Token* token) {
    if (tail == nullptr) {
      first = token;
    } else {
      tail->next = token;
    }
    before_tail = tail;
    tail = token;
    last_was_closure = false;
  }

  // The CLOSURE goes in front of `tail`, which becomes its operand.
  void splice_closure(Token* closure) {
    // For "ab*" the chain a, b becomes a, CLOSURE, b. `tail` stays on b, so a following "c" is
    // linked after the operand.
    closure->next = tail;
    if (before_tail == nullptr) {
      first = closure;
    } else {
      before_tail->next = closure;
    }
    before_tail = closure;
    last_was_closure = true;
  }
};

bool ends_alternative(char c, char delimiter) { return c == '\0' || c == delimiter || c == '\n'; }

}  // namespace

Token* compile_template(const char* text, char delimiter, CompileContext& context) {
  if (ends_alternative(*text, delimiter) || *text == '*') return nullptr;

  Chain chain;
  const char* position = text;
  bool illegal = false;
  while (!ends_alternative(*position, delimiter)) {
    // The token is taken before its byte is looked at, so running out of
    // memory at a misplaced "^" or "$" shortens the alternative instead.
    Token* token = context.heap.take_token();
    if (token == nullptr) {
      context.err.write("Not enough memory for pattern template\n");
      break;
    }
    const char c = *position;
    bool closure = false;
    switch (c) {
      case '*':
        // A "*" needs a character token to repeat, so "^*" and "a**" are refused, while "a*b*"
        // passes because link() clears the flag.
        if (chain.tail == nullptr || chain.tail->type == TokenType::BOL || chain.last_was_closure) {
          illegal = true;
        } else {
          token->type = TokenType::CLOSURE;
          closure = true;
          ++position;
        }
        break;
      case '[': {
        const bool negated = position[1] == '^';
        token->type = negated ? TokenType::NCCL : TokenType::CCL;
        token->string = context.heap.take_class_set();
        if (token->string == nullptr) {
          context.err.write("Not enough memory for pat\n");
          illegal = true;
          break;
        }
        position = fill_class(']', position + (negated ? 2 : 1), *token->string);
        // An unclosed class leaves `position` on the terminator, and a step past it would let the
        // loop read beyond the text.
        if (*position != '\0') ++position;  // past the "]"
        break;
      }
      case '$':
        if (ends_alternative(position[1], delimiter)) {
          token->type = TokenType::EOL;
          ++position;
        } else {
          illegal = true;
        }
        break;
      case '^':
        if (chain.tail == nullptr) {
          token->type = TokenType::BOL;
          ++position;
        } else {
          illegal = true;
        }
        break;
      case '.':
        token->type = TokenType::ANY;
        ++position;
        break;
      default:
        token->type = TokenType::LITCHAR;
        // decode_escape moves `position` on itself. The byte is kept signed because matching
        // compares signed bytes: 0xE9 is held as -23.
        token->lchar = signed_byte(decode_escape(position));
        break;
    }
    if (illegal) {
      // This token isn't linked yet, so releasing the chain below wouldn't reach it.
      release_template(context.heap, token);
      break;
    }
    if (closure) {
      chain.splice_closure(token);
    } else {
      chain.link(token);
    }
  }
  // Running out of tokens isn't illegal: the part built so far is returned, or null if nothing was
  // linked.
  if (illegal || chain.first == nullptr) {
    release_template(context.heap, chain.first);
    return nullptr;
  }
  // Numbered only now, since a CLOSURE is made after its operand but stands before it: "a*" gives
  // CLOSURE 0 and a 1.
  std::uint32_t ordinal = 0;
  for (Token* token = chain.first; token != nullptr; token = token->next) token->ordinal = ordinal++;
  return chain.first;
}

CompileResult compile_expression(char* text, Token** list, std::size_t room, CompileContext& context) {
  if (context.fold_case) upcase_text(std::span<char>(text, std::strlen(text)));
  std::size_t count = 0;
  for (char* alternative = text; alternative != nullptr;) {
    // The scan for "|" knows nothing of escapes or classes.
    char* const following = skip_past('|', alternative);
    // Alternatives beyond `room` are passed over uncompiled, so a bad one there raises no error.
    if (count < room) {
      Token* first = compile_template(alternative, '|', context);
      if (first == nullptr) {
        context.out.write("Illegal expression: ");
        context.out.write(alternative);
        context.out.put('\n');
        // Chains already in `list` aren't released here; the count tells the caller how many there
        // are.
        return {count, false};
      }
      list[count++] = first;
    }
    alternative = following;
  }
  return {count, true};
}

}  // namespace trawl
