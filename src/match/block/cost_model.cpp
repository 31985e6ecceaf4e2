#include "match/block/cost_model.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "match/block/class_block_engine.h"
#include "match/block/multi_literal_block_engine.h"
#include "match/block/vectorscan_block_engine.h"
#include "match/byte_frequency.h"
#include "platform/trace.h"

namespace trawl {
namespace {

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

// One template: the vectorised scan that costs least, for its factor or
// its classes; none where the classes are so common that every line would
// be named and the template has no factor. A template that is its factor
// alone keeps the literal scan, whose names are the answer (the search
// then neither cuts nor matches a named line of one record), which is worth
// more than the class scan's fewer stops.
[[nodiscard]] PlanChoice plans_for_one(const TemplateShape& shape, bool fold_case) {
  constexpr EnginePlan literal{Prefilter::LITERAL, Confirmation::EXACT};
  if (factor_decides(shape, fold_case)) {
    trace({"cost model: one template, its literal \"", TracePart::bytes(shape.factor.bytes),
           "\" alone: the literal scan answers"});
    return {{literal}, 1};
  }
  const auto classes = class_engine_shares(shape, fold_case);
  const double by_literal = shape.factor.bytes.empty() ? 0 : literal_cost(shape.factor, fold_case);
  if (classes && classes->stops < DENSE_STOPS) {
    const double cost = CLASS_SCAN_COST + classes->stops + NAMED_LINE_COST * classes->named;
    if (shape.factor.bytes.empty()) {
      trace({"cost model: per 1000 bytes, the byte class scan ", cost * 1000, ", and no literal"});
    } else {
      trace({"cost model: per 1000 bytes, the byte class scan ", cost * 1000, ", the literal \"",
             TracePart::bytes(shape.factor.bytes), "\" ", by_literal * 1000});
    }
    if (shape.factor.bytes.empty() || cost < by_literal) {
      return {{{Prefilter::BYTE_CLASS, Confirmation::PER_RECORD}}, 1};
    }
  } else if (!shape.factor.bytes.empty()) {
    trace({"cost model: no byte class run stops seldom enough; per 1000 bytes, the literal \"",
           TracePart::bytes(shape.factor.bytes), "\" ", by_literal * 1000});
  } else {
    trace({"cost model: no literal, and no byte class run stops seldom enough"});
  }
  // None when there is no factor either.
  return {{literal}, 1};
}

}  // namespace

PlanChoice choose_plans(std::span<const TemplateShape> all, bool fold_case) {
  // One template: a vectorised scan, for its factor or its classes, or
  // with neither the per-record path. Several: a multi-literal scan, and
  // where one has no factor (or there are too many literals for our own
  // scan and no vectorscan) the automaton of the templates.
  if (all.size() == 1) return plans_for_one(all[0], fold_case);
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
  // PERF: and only where its candidates rarely waste a confirmation: each
  // literal at its rarest window (match/block/multi_literal_block_engine.h)
  // stops seldom on text, but a set whose every window is common stops
  // nearly everywhere (the first bytes of 'aaaaaaaab|...|aaaaaaaai' on lines
  // of a: 1.93 s, where vectorscan took 0.013 s).
  std::optional<double> own_cost;
  if (factors) own_cost = multi_literal_scan_cost(all, fold_case);
  const double own_most = vectorscan_runs() ? OWN_SCAN_MOST_BESIDE_VECTORSCAN : OWN_SCAN_MOST;
  const bool own = own_cost.has_value() && *own_cost <= own_most;
  if (own_cost.has_value()) {
    trace({"cost model: ", all.size(), " templates, ", "each with a literal",
           ", each literal a bucket of its own, its windows ", *own_cost, " probes a byte (most ", own_most, ")",
           vectorscan_runs() ? ", vectorscan here" : ", no vectorscan here"});
  } else {
    trace({"cost model: ", all.size(), " templates, ", factors ? "each with a literal" : "some without a literal",
           factors ? ", literals beyond the buckets" : "", vectorscan_runs() ? ", vectorscan here" : ", no vectorscan here"});
  }
  double shares = 0;
  for (const TemplateShape& s : all) shares += factor_share(s.factor, fold_case);
  const bool dense = factors && shares >= DENSE_FACTORS;
  if (dense) {
    trace({"cost model: the literals' shares of text add up to ", shares, " (dense from ", DENSE_FACTORS,
           "): one automaton answers each line"});
  }
  constexpr EnginePlan answering{Prefilter::BYTE_PAIR, Confirmation::EXACT};
  constexpr EnginePlan automaton{Prefilter::BYTE_PAIR, Confirmation::AUTOMATON};
  if (factors && (own || vectorscan_runs())) {
    // Templates that are their literals alone are answered by the literals'
    // scan; where some template is more, the automata are asked of each
    // line it names (which, for 64 mixed templates of short literals,
    // halves the time), or where there is no memory for them, the
    // per-record step; and where the factors stand nearly everywhere, the
    // one automaton that answers each line (DENSE_FACTORS).
    const Prefilter prefilter = own ? Prefilter::MULTI_LITERAL : Prefilter::VECTORSCAN;
    const EnginePlan exact{prefilter, Confirmation::EXACT};
    const bool answered = std::all_of(all.begin(), all.end(),
                                      [&](const TemplateShape& s) { return factor_decides(s, fold_case); });
    if (answered) return {{exact}, 1};
    const EnginePlan chain{prefilter, Confirmation::AUTOMATON};
    if (dense) return {{answering, chain, exact}, 3};
    return {{chain, exact}, 2};
  }
  // A template of closures alone (or a bare BOL) matches every line with a
  // record that is not empty, so the automaton would name them all, at the
  // cost of its scan: 2.4 times the per-record path's time on 'x*|abc'.
  const bool every_line = std::any_of(all.begin(), all.end(), [](const TemplateShape& s) {
    return s.literal.has_value() && s.literal->length == 0;
  });
  if (every_line) {
    trace({"cost model: a template matches every line: the per-record loop"});
    return {};
  }
  // Without vectorscan, a dense set of more literals than buckets too.
  if (dense) return {{answering, automaton}, 2};
  return {{automaton}, 1};
}

std::size_t confirm_order(std::span<const TemplateShape> all, bool fold_case, bool every,
                          std::size_t (&order)[64]) {
  double share[64];
  if (all.size() > std::size(order)) return 0;
  std::size_t count = 0;
  for (std::size_t t = 0; t < all.size(); ++t) {
    share[t] = factor_share(all[t].factor, fold_case);
    if (!all[t].literal.has_value()) order[count++] = t;
  }
  if (count == 0 && every) {
    for (std::size_t t = 0; t < all.size(); ++t) order[count++] = t;
  }
  std::stable_sort(order, order + count, [&](std::size_t a, std::size_t b) { return share[a] > share[b]; });
  return count;
}

}  // namespace trawl
