/*
 * Compiles an expression into an array of templates owned by one object, and turns token chains
 * into short text that can be compared.
 */
#include "testing/templates.h"

#include <algorithm>

#include "pattern/compile.h"
#include "platform/output.h"

namespace trawl::testing {

CompiledExpression::CompiledExpression(std::string_view expression, bool fold_case) {
  // Compiling folds the text in place and the templates keep no pointer into it.
  std::string text(expression);
  Output out(out_text_, 0);
  Output err(err_text_, 0);
  CompileContext context{fold_case, heap_, out, err};
  const CompileResult result = compile_expression(text.data(), slots_, TEMPLATE_ROOM, context);
  // Kept whether or not the expression is legal, because the destructor releases exactly this many
  // slots.
  count_ = result.stored;
  legal_ = result.legal;
}

// The body runs before the members are destroyed, so heap_ is still there to take the templates
// back.
CompiledExpression::~CompiledExpression() {
  for (std::size_t i = 0; i < count_; ++i) release_template(heap_, slots_[i]);
}

std::size_t CompiledExpression::longest() const {
  std::size_t longest = 0;
  for (const Token* t : templates()) longest = std::max(longest, template_length(t));
  return longest;
}

std::string describe_token(const Token& token) {
  switch (token.type) {
    case TokenType::LITCHAR:
      return std::string("L") + static_cast<char>(token.lchar);
    case TokenType::CCL:
    case TokenType::NCCL: {
      std::string text = token.type == TokenType::NCCL ? "![" : "[";
      // Members with negative values are left out, so classes that differ only in those read the
      // same.
      for (int c = 0; c < 128; ++c) {
        if (class_has(c, *token.string)) text.push_back(static_cast<char>(c));
      }
      text.push_back(']');
      return text;
    }
    default:
      return std::string(1, static_cast<char>(token.type));
  }
}

// Follows the links in stored order, so a closure's "*" comes before its operand: "*", then "La".
// A null first token gives an empty chain.
Chain describe_chain(const Token* first) {
  Chain chain;
  for (const Token* token = first; token != nullptr; token = token->next) chain.push_back(describe_token(*token));
  return chain;
}

}  // namespace trawl::testing
