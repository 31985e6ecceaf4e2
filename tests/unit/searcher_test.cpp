// Which path a searcher takes, input after input: the block engine where it
// is worth its scan, the per-record loop where it gave up. What is written is
// the same either way (the differential tests hold it); here an engine that
// watches its calls says which path searched each input.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "front/load_patterns.h"
#include "front/searcher.h"
#include "match/block/confirmed_block_engine.h"
#include "match/block/dfa_block_engine.h"
#include "match/block/make_block_engine.h"
#include "match/shape.h"
#include "match/block/vectorscan_block_engine.h"
#include "platform/output.h"
#include "platform/vector_level.h"
#include "testing/streams.h"

namespace trawl::testing {
namespace {

// The automaton of the templates, told what the searcher asks of it.
class WatchedEngine final : public BlockEngine {
 public:
  explicit WatchedEngine(std::unique_ptr<const BlockEngine> inner) : inner_(std::move(inner)) {}

  [[nodiscard]] std::unique_ptr<BlockScratch> make_scratch() const override { return inner_->make_scratch(); }
  [[nodiscard]] Candidate find(const char* data, std::size_t size, std::size_t from,
                               BlockScratch& scratch) const override {
    const Candidate candidate = inner_->find(data, size, from, scratch);
    if (candidate.start > from) passed_over = true;
    if (candidate.gave_up) {
      gave_up = true;
    } else if (candidate.start < size) {
      ++named;
    }
    return candidate;
  }
  [[nodiscard]] bool stops_at_text_end() const override { return inner_->stops_at_text_end(); }
  [[nodiscard]] std::uint64_t take_matches(BlockScratch& scratch) const override {
    return inner_->take_matches(scratch);
  }
  void start_input(BlockScratch& scratch) const override { inner_->start_input(scratch); }

  // Since the test last cleared them: whether the engine passed over some
  // lines itself, and whether it said it gave up.
  mutable bool passed_over = false;
  mutable bool gave_up = false;
  // Lines it named since the test last cleared the count.
  mutable std::size_t named = 0;

 private:
  std::unique_ptr<const BlockEngine> inner_;
};

// A cache that keeps only a few states gives up on an input that needs
// many; the next input, which needs few, is the engine's again: the
// automaton's alone, and the automaton that confirms the lines the
// multi-literal automaton names.
TEST(SearcherTest, AnInputAfterAGiveUpIsJudgedAfresh) {
  Options options;
  options.count_only = true;
  Heap heap;
  TemplateList templates(heap);
  StringOutput listing;
  Output listing_out(listing, 0);
  LoadContext context{options, heap, listing_out, listing_out};
  std::string expression;
  for (int i = 0; i < 40; ++i) {
    if (i != 0) expression += '|';
    expression += "[a-d]" + std::string(1, static_cast<char>('a' + i % 4)) + "[^" +
                  std::string(1, static_cast<char>('a' + i % 3)) + "]" + std::to_string(i % 10) + "*[a-d]$";
  }
  ASSERT_TRUE(load_expressions(templates, TEMPLATE_ROOM, expression, context).has_value());
  std::vector<TemplateShape> shapes;
  for (std::size_t i = 0; i < templates.count; ++i) shapes.push_back(analyse_template(templates.slots[i]));

  std::mt19937 random(20261231);
  std::string thrashing;
  for (int l = 0; l < 3000; ++l) {
    for (std::size_t i = random() % 40; i > 0; --i) thrashing += "abcd0123\r"[random() % 9];
    thrashing += '\n';
  }
  std::string easy;
  for (int l = 0; l < 3000; ++l) easy += "a0 b1 c2 d3 nothing here\n";

  const SearchTuning tuning;
  {
    auto watched = std::make_unique<WatchedEngine>(make_dfa_block_engine(shapes, false, best_vector_level(), 0));
    const WatchedEngine& dfa = *watched;
    const std::unique_ptr<const BlockEngine> engine = std::move(watched);
    ASSERT_NE(engine, nullptr);
    Searcher searcher(templates, options, 2, tuning, engine.get());
    StringOutput text;
    Output out(text, 0);
    for (int round = 0; round < 2; ++round) {
      const std::string where = "the automaton, round " + std::to_string(round);
      MemoryInput first(thrashing);
      searcher.search(first, "thrashing", 1, out);
      ASSERT_TRUE(dfa.gave_up) << where << ": the cache must give up on the first input";
      dfa.passed_over = false;
      dfa.gave_up = false;
      MemoryInput second(easy);
      const InputResult result = searcher.search(second, "easy", 1, out);
      EXPECT_EQ(result.count, 0) << where;
      EXPECT_TRUE(dfa.passed_over) << where << ": the automaton must search the second input";
      EXPECT_FALSE(dfa.gave_up) << where;
    }
  }
  // The chain's automata are its own: a group that gave up on the first
  // input lets every line the multi-literal automaton names through, so the
  // chain names as few lines of the easy input after the thrashing one as it
  // does of the easy input alone only when the give-up was forgotten.
  if (!block_engine_available(EnginePlan{Prefilter::VECTORSCAN, Confirmation::AUTOMATON})) return;
  std::vector<std::size_t> order(shapes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto names_of_easy = [&](bool thrash_first) {
    auto watched = std::make_unique<WatchedEngine>(
        make_confirmed_block_engine(make_vectorscan_block_engine(shapes, false), shapes, order, false,
                                    best_vector_level(), CONFIRM_GROUP_TEMPLATES, 0));
    const WatchedEngine& chain = *watched;
    const std::unique_ptr<const BlockEngine> engine = std::move(watched);
    EXPECT_NE(engine, nullptr);
    if (engine == nullptr) return std::size_t{0};
    Searcher searcher(templates, options, 2, tuning, engine.get());
    StringOutput text;
    Output out(text, 0);
    if (thrash_first) {
      MemoryInput first(thrashing);
      searcher.search(first, "thrashing", 1, out);
    }
    chain.named = 0;
    MemoryInput second(easy);
    EXPECT_EQ(searcher.search(second, "easy", 1, out).count, 0);
    return chain.named;
  };
  const std::size_t alone = names_of_easy(false);
  EXPECT_LT(alone, 3000U) << "the chain's automata must drop lines of the easy input";
  EXPECT_EQ(names_of_easy(true), alone) << "the chain after a give-up";
}

}  // namespace
}  // namespace trawl::testing
