#include "match/make_block_engine.h"

#include <new>

#include "match/byte_frequency.h"
#include "match/class_block_engine.h"
#include "match/literal_block_engine.h"
#include "match/shape.h"
#include "match/vectorscan_block_engine.h"

namespace trawl {
namespace {

// PERF: how much more often the literal scan may be expected to stop than
// the class engine's vector test before the class engine is taken for a
// single template whose factor is one byte; measured on text (see
// block_engine_for's figures in the engine's commit).
constexpr double CLASS_ADVANTAGE = 0.5;

// The share of text the literal scan for a one-byte factor stops at.
[[nodiscard]] double literal_stop_share(unsigned char c, bool fold_case) {
  int share = text_share(c);
  if (fold_case && c >= 'A' && c <= 'Z') share += text_share(static_cast<unsigned char>(c + ('a' - 'A')));
  return static_cast<double>(share) / TEXT_SHARE_WHOLE;
}

// One template: the literal scan for a factor of two bytes or more; for a
// weaker one, the class engine where its sets are rarer.
[[nodiscard]] std::unique_ptr<const BlockEngine> engine_for_one(const TemplateShape& shape, bool fold_case) {
  const std::string& factor = shape.factor.bytes;
  if (factor.size() < 2) {
    if (const auto share = class_engine_stop_share(shape, fold_case)) {
      const double literal =
          factor.empty() ? 1.0 : literal_stop_share(static_cast<unsigned char>(factor[0]), fold_case);
      if (*share < literal * CLASS_ADVANTAGE) return make_class_block_engine(shape, fold_case);
    }
  }
  return make_literal_block_engine(shape, fold_case);
}

}  // namespace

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
    case BlockEngineKind::CLASSES:
      return all.size() == 1 ? make_class_block_engine(all[0], fold_case) : nullptr;
    case BlockEngineKind::AUTO:
      break;
  }
  // One template: a vectorised scan, for its factor or its classes.
  // Several: the multi-literal automaton. Nothing to scan for: the
  // per-record path.
  if (all.size() == 1) return engine_for_one(all[0], fold_case);
  return make_vectorscan_block_engine(all, fold_case);
}

}  // namespace trawl
