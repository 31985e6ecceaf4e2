#include "match/block/make_block_engine.h"

#include <new>

#include "match/block/class_block_engine.h"
#include "match/block/confirmed_block_engine.h"
#include "match/block/cost_model.h"
#include "match/block/dfa_block_engine.h"
#include "match/block/handover_block_engine.h"
#include "match/block/literal_block_engine.h"
#include "match/block/multi_literal_block_engine.h"
#include "match/block/vectorscan_block_engine.h"
#include "match/shape.h"
#include "platform/trace.h"

namespace trawl {
namespace {

// An exact prefilter whose every candidate the per-record step confirms all
// the same: a forced plan only, so that the step is held to the exact names
// on the same tables. The cost model never chooses it.
class PerRecordConfirmed final : public BlockEngine {
 public:
  explicit PerRecordConfirmed(std::unique_ptr<const BlockEngine> prefilter) : prefilter_(std::move(prefilter)) {}

  [[nodiscard]] std::unique_ptr<BlockScratch> make_scratch() const override { return prefilter_->make_scratch(); }
  [[nodiscard]] Candidate find(const char* data, std::size_t size, std::size_t from,
                               BlockScratch& scratch) const override {
    Candidate candidate = prefilter_->find(data, size, from, scratch);
    candidate.exact = false;
    return candidate;
  }
  [[nodiscard]] bool stops_at_text_end() const override { return prefilter_->stops_at_text_end(); }
  [[nodiscard]] std::uint64_t take_matches(BlockScratch& scratch) const override {
    return prefilter_->take_matches(scratch);
  }
  void start_input(BlockScratch& scratch) const override { prefilter_->start_input(scratch); }

 private:
  std::unique_ptr<const BlockEngine> prefilter_;
};

// The scan that names candidates for `prefilter`, or none where it does not
// take the templates (a single template's scan for several).
[[nodiscard]] std::unique_ptr<const BlockEngine> make_prefilter(Prefilter prefilter,
                                                                std::span<const TemplateShape> all,
                                                                bool fold_case, VectorLevel level) {
  switch (prefilter) {
    case Prefilter::LITERAL:
      return all.size() == 1 ? make_literal_block_engine(all[0], fold_case, level) : nullptr;
    case Prefilter::BYTE_CLASS:
      return all.size() == 1 ? make_class_block_engine(all[0], fold_case, level) : nullptr;
    case Prefilter::MULTI_LITERAL:
      return make_multi_literal_block_engine(all, fold_case, level);
    case Prefilter::VECTORSCAN:
      return make_vectorscan_block_engine(all, fold_case);
    case Prefilter::BYTE_PAIR:
    case Prefilter::NONE:
      break;
  }
  return nullptr;
}

// Where the multi-literal scan the cost model chose gives way as it runs
// (match/block/multi_literal_block_engine.h): to vectorscan's, or without
// it to the automaton of the templates, at a margin over the cost the
// model weighed it against; a forced scan never does, so that the tables hold it to the
// per-record step on every input.
[[nodiscard]] MultiLiteralTurn multi_literal_turn() {
  if (vectorscan_runs()) {
    return {[](std::span<const Token* const> templates, bool fold_case, VectorLevel level) {
              return make_block_engine(templates, fold_case, EnginePlan{Prefilter::VECTORSCAN, Confirmation::EXACT},
                                       level);
            },
            OWN_SCAN_TURN_MARGIN * OWN_SCAN_MOST_BESIDE_VECTORSCAN, MULTI_LITERAL_JUDGED_AFTER};
  }
  return {[](std::span<const Token* const> templates, bool fold_case, VectorLevel level) {
            return make_block_engine(templates, fold_case, EnginePlan{Prefilter::BYTE_PAIR, Confirmation::AUTOMATON},
                                     level);
          },
          OWN_SCAN_TURN_MARGIN * OWN_SCAN_MOST, MULTI_LITERAL_JUDGED_AFTER};
}

// Whether the prefilter's names are exact (Candidate::exact).
[[nodiscard]] constexpr bool names_exactly(Prefilter prefilter) {
  return prefilter == Prefilter::LITERAL || prefilter == Prefilter::MULTI_LITERAL ||
         prefilter == Prefilter::VECTORSCAN;
}

// The engine of `plan`. A forced automaton confirmation confirms every
// template where none has more than a literal (so that it is a chain on
// every set), in groups of two (so that the tests' small sets have lines
// walked by several groups).
[[nodiscard]] std::unique_ptr<const BlockEngine> build(EnginePlan plan, std::span<const TemplateShape> all,
                                                       bool fold_case, VectorLevel level, bool forced) {
  if (plan.prefilter == Prefilter::BYTE_PAIR || plan.prefilter == Prefilter::NONE) {
    // The automaton is the confirmation and its own scan; its skips are
    // the byte-pair prefilter, where there are bytes a line must hold.
    if (plan.confirmation == Confirmation::PER_RECORD) return nullptr;
    return make_dfa_block_engine(all, fold_case, level, DFA_CACHE_BYTES, DFA_SHARED_GROWTH_BYTES,
                                 plan.prefilter == Prefilter::BYTE_PAIR, plan.confirmation == Confirmation::EXACT);
  }
  if (plan.confirmation == Confirmation::EXACT && !names_exactly(plan.prefilter)) return nullptr;
  std::unique_ptr<const BlockEngine> prefilter = plan.prefilter == Prefilter::MULTI_LITERAL && !forced
                                                     ? make_multi_literal_block_engine(all, fold_case, level,
                                                                                     multi_literal_turn())
                                                     : make_prefilter(plan.prefilter, all, fold_case, level);
  if (prefilter == nullptr) return nullptr;
  switch (plan.confirmation) {
    case Confirmation::EXACT:
      return prefilter;
    case Confirmation::PER_RECORD:
      if (!names_exactly(plan.prefilter)) return prefilter;
      return std::unique_ptr<const BlockEngine>(new (std::nothrow) PerRecordConfirmed(std::move(prefilter)));
    case Confirmation::AUTOMATON:
      break;
  }
  std::size_t order[64];
  const std::size_t count = confirm_order(all, fold_case, forced, order);
  if (count == 0) return nullptr;
  return make_confirmed_block_engine(std::move(prefilter), all, {order, count}, fold_case, level,
                                     forced ? 2 : CONFIRM_GROUP_TEMPLATES);
}

}  // namespace

const char* plan_name(EnginePlan plan) {
  using P = Prefilter;
  using C = Confirmation;
  const bool exact = plan.confirmation == C::EXACT;
  const bool automaton = plan.confirmation == C::AUTOMATON;
  switch (plan.prefilter) {
    case P::LITERAL:
      return exact ? "literal, exact" : automaton ? "literal, automaton" : "literal, per record";
    case P::BYTE_CLASS:
      return exact ? "byte class, exact" : automaton ? "byte class, automaton" : "byte class, per record";
    case P::BYTE_PAIR:
      return exact ? "byte pair, exact" : automaton ? "byte pair, automaton" : "byte pair, per record";
    case P::MULTI_LITERAL:
      return exact ? "multi-literal, exact" : automaton ? "multi-literal, automaton" : "multi-literal, per record";
    case P::VECTORSCAN:
      return exact ? "vectorscan, exact" : automaton ? "vectorscan, automaton" : "vectorscan, per record";
    case P::NONE:
      break;
  }
  return exact ? "none, exact" : automaton ? "none, automaton" : "none, per record";
}

bool block_engine_available(EnginePlan plan) {
  return plan.prefilter != Prefilter::VECTORSCAN || vectorscan_runs();
}

std::unique_ptr<const BlockEngine> make_block_engine(std::span<const Token* const> templates, bool fold_case,
                                                     std::optional<EnginePlan> forced, VectorLevel level) {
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
  if (forced) {
    auto engine = build(*forced, all, fold_case, level, true);
    trace({"plan: ", plan_name(*forced), engine ? ", forced" : ", forced, not built: the per-record loop"});
    return engine;
  }
  const PlanChoice choice = choose_plans(all, fold_case);
  for (std::size_t i = 0; i < choice.count; ++i) {
    auto engine = build(choice.plans[i], all, fold_case, level, false);
    if (engine == nullptr) {
      trace({"plan: ", plan_name(choice.plans[i]), " could not be built (nothing to scan for or confirm, or no memory)"});
      continue;
    }
    trace({"plan: ", plan_name(choice.plans[i]), ", as the cost model chose"});
    // PERF: the automaton that answers gives up where its states thrash
    // (64 sparse templates and one closure of letters, over 64 MB of
    // headers: 47 MB in), and the next plan, rather than the per-record
    // loop, takes the rest of that input: 1073 ms against the chain's 436
    // before, when the rest went record by record.
    const bool answers = choice.plans[i].confirmation == Confirmation::EXACT &&
                         choice.plans[i].prefilter == Prefilter::BYTE_PAIR;
    if (answers && i + 1 < choice.count) {
      trace({"plan: where it gives up, ", plan_name(choice.plans[i + 1]), " takes the rest of the input"});
      engine = make_handover_block_engine(std::move(engine),
                                          build(choice.plans[i + 1], all, fold_case, level, false));
    }
    return engine;
  }
  if (choice.count == 0) trace({"plan: none: the per-record loop, as the cost model chose"});
  return nullptr;
}

}  // namespace trawl
