#include "match/block_search.h"

#include "match/literal_engine.h"

namespace trawl {

std::unique_ptr<BlockEngine> make_block_engine(std::span<const Token* const> templates, bool fold_case,
                                               BlockEngineKind kind) {
  if (templates.empty()) return nullptr;
  switch (kind) {
    case BlockEngineKind::LITERAL:
      return templates.size() == 1 ? make_literal_engine(templates[0], fold_case) : nullptr;
    case BlockEngineKind::VECTORSCAN:
      return nullptr;
    case BlockEngineKind::AUTO:
      break;
  }
  if (templates.size() == 1) return make_literal_engine(templates[0], fold_case);
  return nullptr;
}

}  // namespace trawl
