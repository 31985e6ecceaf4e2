#include "match/block_search.h"

#include "match/literal_engine.h"
#include "match/shape.h"
#include "match/vectorscan_engine.h"

namespace trawl {
namespace {

// PERF: a factor this long names few lines that do not match, so the
// literal scan, which reads the stretch at memory speed, beats the
// automaton; a shorter one inside a template of classes and closures is
// better left to the automaton, which checks the rest as well.
constexpr std::size_t LITERAL_FACTOR_ENOUGH = 4;

// Whether a prefilter would name about every line: then block search only
// adds work to the per-record step it can't spare.
bool names_every_line(const Token* tmpl, bool fold_case) {
  PrefilterText text;
  return translate_prefilter(tmpl, fold_case, text) == PrefilterKind::EVERY_LINE;
}

}  // namespace

std::unique_ptr<BlockEngine> make_block_engine(std::span<const Token* const> templates, bool fold_case,
                                               BlockEngineKind kind) {
  if (templates.empty()) return nullptr;
  switch (kind) {
    case BlockEngineKind::LITERAL:
      return templates.size() == 1 ? make_literal_engine(templates[0], fold_case) : nullptr;
    case BlockEngineKind::VECTORSCAN:
      return make_vectorscan_engine(templates, fold_case);
    case BlockEngineKind::AUTO:
      break;
  }
  for (const Token* tmpl : templates) {
    if (names_every_line(tmpl, fold_case)) return nullptr;
  }
  if (templates.size() == 1) {
    const LiteralFactor factor = longest_factor(templates[0]);
    const bool literal = analyse_template(templates[0]).literal.has_value();
    if (!factor.bytes.empty() && (literal || factor.bytes.size() >= LITERAL_FACTOR_ENOUGH)) {
      return make_literal_engine(templates[0], fold_case);
    }
  }
  if (auto engine = make_vectorscan_engine(templates, fold_case)) return engine;
  return templates.size() == 1 ? make_literal_engine(templates[0], fold_case) : nullptr;
}

}  // namespace trawl
