#include "match/shape.h"

#include "match/byte_frequency.h"
#include "match/elements.h"

namespace trawl {
namespace {

// PERF: how often a run would stand in text, by its bytes' shares: the
// scans for factors name the fewer lines the rarer the factor.
[[nodiscard]] double run_share(const std::string& bytes) {
  double share = 1;
  for (const char c : bytes) share *= static_cast<double>(text_share(static_cast<unsigned char>(c))) / TEXT_SHARE_WHOLE;
  return share;
}

LiteralFactor rarest_factor(const Token* tmpl) {
  // The runs of LITCHARs outside closures, up to the first token that can
  // take a line feed: a record ends with its line feed, so nothing after
  // one is ever matched, and a raw CR may stand before a record's LF. Of
  // those, the rarest in text (the longest, mostly): in `bu[a-z]*ng` the
  // "bu", on far fewer lines than the "ng".
  LiteralFactor best;
  LiteralFactor run;
  const Token* token = tmpl;
  if (token != nullptr && token->type == TokenType::BOL) {
    run.anchored = true;
    token = token->next;
  }
  const auto end_run = [&] {
    if (!run.bytes.empty() && (best.bytes.empty() || run_share(run.bytes) < run_share(best.bytes))) best = run;
    run = {};
  };
  for (; token != nullptr; token = token->next) {
    if (token->type == TokenType::CLOSURE) {
      end_run();
      if (token->next == nullptr) break;
      token = token->next;  // the operand
      continue;
    }
    if (token->type == TokenType::LITCHAR && token->lchar != '\n') {
      run.bytes.push_back(static_cast<char>(token->lchar));
      continue;
    }
    end_run();
    if (token->type != TokenType::ANY && token->type != TokenType::CCL && token->type != TokenType::NCCL) break;
  }
  end_run();
  return best;
}

}  // namespace

TemplateShape analyse_template(const Token* tmpl) {
  TemplateShape shape;
  shape.first = tmpl;
  bool rules = true;    // every token has a rule, each closure repeats a character token
  bool ordered = true;  // BOL only first, EOL only last
  bool literal = true;  // leading closures, or a BOL; then LITCHARs, perhaps an EOL
  bool leading = true;  // nothing but closures so far
  std::size_t shortest = 0;
  LiteralForm form;
  const auto in_string = [&](const Token* token) {
    if (!literal) return;
    if (form.from == nullptr) form.from = token;
    ++form.length;
  };
  for (const Token* token = tmpl; token != nullptr; token = token->next) {
    ++shape.tokens;
    switch (token->type) {
      case TokenType::CLOSURE: {
        shape.closures = true;
        const Token* const operand = token->next;
        if (operand == nullptr) {
          rules = false;
          break;
        }
        ++shape.tokens;
        rules = rules && is_character_token(*operand);
        literal = literal && leading;
        ++shape.elements;
        token = operand;
        break;
      }
      case TokenType::BOL:
        // First, so no closure leads: the string is anchored.
        if (token == tmpl) {
          form.anchored = true;
        } else {
          ordered = false;
        }
        leading = false;
        break;
      case TokenType::EOL:
        if (token->next != nullptr) ordered = false;
        leading = false;
        ++shape.elements;
        in_string(token);
        break;
      case TokenType::LITCHAR:
        leading = false;
        ++shape.elements;
        ++shortest;
        in_string(token);
        break;
      case TokenType::ANY:
      case TokenType::CCL:
      case TokenType::NCCL:
        leading = false;
        literal = false;
        ++shape.elements;
        ++shortest;
        break;
      default:
        rules = false;
        break;
    }
  }
  shape.well_formed = tmpl != nullptr && rules && ordered;
  if (rules) shape.shortest = shortest;
  if (!shape.well_formed) shape.elements = 0;
  if (shape.well_formed && literal) shape.literal = form;
  shape.factor = rarest_factor(tmpl);
  return shape;
}

bool factor_decides(const TemplateShape& shape, bool fold_case) {
  // A LITCHAR line feed and an EOL are in the form's length but not in the
  // factor, and the form's LITCHARs are one run: the same length is the
  // same string.
  if (!shape.literal || shape.literal->anchored || shape.factor.anchored) return false;
  if (shape.factor.bytes.empty() || shape.literal->length != shape.factor.bytes.size()) return false;
  for (const char c : shape.factor.bytes) {
    if (c == '\r' || c == '\0' || (fold_case && c >= 'a' && c <= 'z')) return false;
  }
  return true;
}

bool matches_any_character(const TemplateShape& shape) {
  return shape.well_formed && shape.tokens == 1 && shape.first->type == TokenType::ANY;
}

}  // namespace trawl
