#include "match/block_engine.h"

#include "match/literal_block_engine.h"
#include "match/shape.h"
#include "match/vectorscan_block_engine.h"

namespace trawl {

std::unique_ptr<BlockEngine> make_block_engine(std::span<const Token* const> templates, bool fold_case,
                                               BlockEngineKind kind) {
  if (templates.empty()) return nullptr;
  // A hand-made chain with a token of no rule must meet the per-record
  // step on every record, which reports each such token it tries.
  for (const Token* tmpl : templates) {
    if (!analyse_template(tmpl).well_formed) return nullptr;
  }
  switch (kind) {
    case BlockEngineKind::LITERAL:
      return templates.size() == 1 ? make_literal_engine(templates[0], fold_case) : nullptr;
    case BlockEngineKind::VECTORSCAN:
      return make_vectorscan_engine(templates, fold_case);
    case BlockEngineKind::AUTO:
      break;
  }
  // One template: the vectorised scan for its factor. Several: the
  // multi-literal automaton. No factor: the per-record path.
  if (templates.size() == 1) return make_literal_engine(templates[0], fold_case);
  return make_vectorscan_engine(templates, fold_case);
}

}  // namespace trawl
