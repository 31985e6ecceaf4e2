#include "match/make_block_engine.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

#include "match/byte_frequency.h"
#include "match/class_block_engine.h"
#include "match/class_run.h"
#include "match/confirmed_block_engine.h"
#include "match/dfa_block_engine.h"
#include "match/literal_block_engine.h"
#include "match/multi_literal_block_engine.h"
#include "match/shape.h"
#include "match/vectorscan_block_engine.h"

namespace trawl {
namespace {

// PERF: what the search costs a start position with each engine, in stops
// of a vector test (match/class_block_engine.h): the class engine's few
// tests of byte sets cost more than the literal scan's compare of one byte,
// and a named line costs the search as much as NAMED_LINE_COST stops.
// Measured on text (the figures are in the class engine's commits).
constexpr double CLASS_SCAN_COST = 0.03;
// PERF: where the class engine would stop this often, it names nearly
// every line, and the per-record path is quicker.
constexpr double DENSE_STOPS = 0.05;

[[nodiscard]] double byte_share(unsigned char c, bool fold_case) {
  int share = text_share(c);
  if (fold_case && c >= 'A' && c <= 'Z') share += text_share(static_cast<unsigned char>(c + ('a' - 'A')));
  return static_cast<double>(share) / TEXT_SHARE_WHOLE;
}

// The literal scan stops at its factor's rarest byte, and names a line
// where the whole factor stands.
[[nodiscard]] double literal_cost(const LiteralFactor& factor, bool fold_case) {
  double rarest = 1;
  double named = 1;
  for (const char c : factor.bytes) {
    const double share = byte_share(static_cast<unsigned char>(c), fold_case);
    rarest = share < rarest ? share : rarest;
    named *= share;
  }
  if (factor.anchored) named *= byte_share('\n', false);
  return rarest + NAMED_LINE_COST * named;
}

// How often the literal scan would name a line for the factor.
[[nodiscard]] double factor_share(const LiteralFactor& factor, bool fold_case) {
  double named = 1;
  for (const char c : factor.bytes) named *= byte_share(static_cast<unsigned char>(c), fold_case);
  return factor.anchored ? named * byte_share('\n', false) : named;
}

// The multi-literal automaton, then automata of groups of the templates on
// each line it names (match/confirmed_block_engine.h): of the templates its
// names do not decide, the ones whose factors are commonest first, so that
// the lines named for those alone, which are most of them, are walked by
// one group. Where its names decide every template there is nothing to
// confirm: none, unless `forced`, when every template is confirmed (so that
// a forced chain is a chain on every set), in groups of two (so that the
// tests' small sets have lines walked by several groups).
[[nodiscard]] std::unique_ptr<const BlockEngine> make_chain(std::span<const TemplateShape> all, bool fold_case,
                                                            VectorLevel level, bool forced, bool vectorscan) {
  std::size_t order[64];
  double share[64];
  if (all.size() > std::size(order)) return nullptr;
  std::size_t count = 0;
  for (std::size_t t = 0; t < all.size(); ++t) {
    share[t] = factor_share(all[t].factor, fold_case);
    if (!all[t].literal.has_value()) order[count++] = t;
  }
  if (count == 0 && !forced) return nullptr;
  if (count == 0) {
    for (std::size_t t = 0; t < all.size(); ++t) order[count++] = t;
  }
  std::stable_sort(order, order + count, [&](std::size_t a, std::size_t b) { return share[a] > share[b]; });
  auto first = vectorscan ? make_vectorscan_block_engine(all, fold_case)
                          : make_multi_literal_block_engine(all, fold_case, level);
  return make_confirmed_block_engine(std::move(first), all, {order, count}, fold_case, level,
                                     forced ? 2 : CONFIRM_GROUP_TEMPLATES);
}

// One template: the vectorised scan that costs least, for its factor or
// its classes; none where the classes are so common that every line would
// be named and the template has no factor. A template that is its factor
// alone keeps the literal scan, whose names are the answer (the search
// then neither cuts nor matches a named line of one record), which is worth
// more than the class scan's fewer stops.
[[nodiscard]] std::unique_ptr<const BlockEngine> engine_for_one(const TemplateShape& shape, bool fold_case,
                                                                 VectorLevel level) {
  if (factor_decides(shape, fold_case)) return make_literal_block_engine(shape, fold_case, level);
  const auto classes = class_engine_shares(shape, fold_case);
  if (classes && classes->stops < DENSE_STOPS) {
    const double cost = CLASS_SCAN_COST + classes->stops + NAMED_LINE_COST * classes->named;
    if (shape.factor.bytes.empty() || cost < literal_cost(shape.factor, fold_case)) {
      return make_class_block_engine(shape, fold_case, level);
    }
  }
  return make_literal_block_engine(shape, fold_case, level);
}

}  // namespace

bool block_engine_available(BlockEngineKind kind) {
  return (kind != BlockEngineKind::VECTORSCAN && kind != BlockEngineKind::VECTORSCAN_DFA) || vectorscan_runs();
}

std::unique_ptr<const BlockEngine> make_block_engine(std::span<const Token* const> templates, bool fold_case,
                                                     BlockEngineKind kind, VectorLevel level) {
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
      return all.size() == 1 ? make_literal_block_engine(all[0], fold_case, level) : nullptr;
    case BlockEngineKind::VECTORSCAN:
      return make_vectorscan_block_engine(all, fold_case);
    case BlockEngineKind::CLASSES:
      return all.size() == 1 ? make_class_block_engine(all[0], fold_case, level) : nullptr;
    case BlockEngineKind::DFA:
      return make_dfa_block_engine(all, fold_case, level);
    case BlockEngineKind::VECTORSCAN_DFA:
      return make_chain(all, fold_case, level, true, true);
    case BlockEngineKind::MULTI_LITERAL:
      return make_multi_literal_block_engine(all, fold_case, level);
    case BlockEngineKind::MULTI_LITERAL_DFA:
      return make_chain(all, fold_case, level, true, false);
    case BlockEngineKind::AUTO:
      break;
  }
  // One template: a vectorised scan, for its factor or its classes, or
  // with neither the per-record path. Several: a multi-literal scan, and
  // where one has no factor (or there are too many literals for our own
  // scan and no vectorscan) the automaton of the templates.
  if (all.size() == 1) return engine_for_one(all[0], fold_case, level);
  const bool factors =
      std::all_of(all.begin(), all.end(), [](const TemplateShape& s) { return !s.factor.bytes.empty(); });
  // PERF: our own scan, where each literal has a bucket of its own, is
  // faster than vectorscan's (one core, 64 MiB of text, in-process, via
  // bench/engine_choice: 3 literals 25.4 ms against 26.9, 2 words 22.1
  // against 22.3, 8 words 28.4 against 31.9); where buckets are shared its
  // tables let through many more starts (12 words 35.3 against 32.4, 16
  // words 52.6 against 42.4, 64 words 395 against 55), and past eight
  // literals vectorscan takes the set, or, without it, the automaton of
  // the templates (64 words 181 ms, 64 mixed templates 303 ms, against 395
  // and 1008 for our scan and its chain).
  const bool own = factors && literals_fit_buckets(all, fold_case);
  if (factors && (own || vectorscan_runs())) {
    // Templates that are their literals alone are answered by the literals'
    // scan; where some template is more, the DFA is asked of each line it
    // names (which, for 64 mixed templates of short literals, halves the
    // time), or where there is no memory for the DFA, the per-record step.
    const bool answered = std::all_of(all.begin(), all.end(),
                                      [&](const TemplateShape& s) { return factor_decides(s, fold_case); });
    if (!answered) {
      if (auto confirmed = make_chain(all, fold_case, level, false, !own)) {
        return confirmed;
      }
    }
    return own ? make_multi_literal_block_engine(all, fold_case, level) : make_vectorscan_block_engine(all, fold_case);
  }
  // PERF: a template of closures alone (or a bare BOL) matches every line
  // with a record that is not empty, so the automaton would name them all,
  // at the cost of its scan: 2.4 times the per-record path's time on
  // 'x*|abc'.
  const bool every_line = std::any_of(all.begin(), all.end(), [](const TemplateShape& s) {
    return s.literal.has_value() && s.literal->length == 0;
  });
  if (every_line) return nullptr;
  return make_dfa_block_engine(all, fold_case, level);
}

}  // namespace trawl
