#include "match/make_block_engine.h"

#include <algorithm>
#include <new>

#include "match/dfa_block_engine.h"
#include "match/literal_block_engine.h"
#include "match/shape.h"
#include "match/vectorscan_block_engine.h"

namespace trawl {

bool block_engine_available(BlockEngineKind kind) {
  return kind != BlockEngineKind::VECTORSCAN || vectorscan_runs();
}

std::unique_ptr<const BlockEngine> make_block_engine(std::span<const Token* const> templates, bool fold_case,
                                                     BlockEngineKind kind) {
  if (templates.empty()) return nullptr;
  std::unique_ptr<TemplateShape[]> shapes(new (std::nothrow) TemplateShape[templates.size()]);
  if (shapes == nullptr) return nullptr;
  for (std::size_t i = 0; i < templates.size(); ++i) {
    shapes[i] = analyse_template(templates[i]);
    // A hand-made chain with a token of no rule must meet the per-record
    // step on every record, which reports each such token it tries.
    if (!shapes[i].well_formed) return nullptr;
  }
  const std::span<const TemplateShape> all(shapes.get(), templates.size());
  switch (kind) {
    case BlockEngineKind::LITERAL:
      return all.size() == 1 ? make_literal_block_engine(all[0], fold_case) : nullptr;
    case BlockEngineKind::VECTORSCAN:
      return make_vectorscan_block_engine(all, fold_case);
    case BlockEngineKind::DFA:
      return make_dfa_block_engine(all, fold_case);
    case BlockEngineKind::AUTO:
      break;
  }
  // One template: the vectorised scan for its factor, or with none the
  // per-record path. Several: the multi-literal automaton, and where one
  // has no factor (or there is no vectorscan) the automaton of the
  // templates.
  if (all.size() == 1) return make_literal_block_engine(all[0], fold_case);
  const bool factors =
      std::all_of(all.begin(), all.end(), [](const TemplateShape& s) { return !s.factor.bytes.empty(); });
  if (factors && vectorscan_runs()) return make_vectorscan_block_engine(all, fold_case);
  // PERF: a template of closures alone (or a bare BOL) matches every line
  // with a record that is not empty, so the automaton would name them all,
  // at the cost of its scan: 2.4 times the per-record path's time on
  // 'x*|abc'.
  const bool every_line = std::any_of(all.begin(), all.end(), [](const TemplateShape& s) {
    return s.literal.has_value() && s.literal->length == 0;
  });
  if (every_line) return nullptr;
  return make_dfa_block_engine(all, fold_case);
}

}  // namespace trawl
