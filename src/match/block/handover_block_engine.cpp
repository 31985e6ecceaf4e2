/*
 * Runs two block engines as one, with the choice between them held in the scratch rather than in
 * the engine, whose own members are const. Each find goes to the first engine until it reports a
 * give-up, and from then on to the second. The switch is one way within an input; start_input
 * undoes it, so it has to run before each new input.
 */
#include "match/block/handover_block_engine.h"

#include <new>

namespace trawl {
namespace {

struct HandoverScratch final : BlockScratch {
  std::unique_ptr<BlockScratch> first;
  std::unique_ptr<BlockScratch> then;
  bool handed_over = false;  // the first gave up on this input
};

class HandoverBlockEngine final : public BlockEngine {
 public:
  HandoverBlockEngine(std::unique_ptr<const BlockEngine> first, std::unique_ptr<const BlockEngine> then)
      : first_(std::move(first)), then_(std::move(then)) {}

  [[nodiscard]] std::unique_ptr<BlockScratch> make_scratch() const override {
    // A failure part way returns null, and the unique_ptrs free whichever scratch was already
    // made.
    std::unique_ptr<HandoverScratch> scratch(new (std::nothrow) HandoverScratch);
    if (scratch == nullptr) return nullptr;
    scratch->first = first_->make_scratch();
    scratch->then = then_->make_scratch();
    if (scratch->first == nullptr || scratch->then == nullptr) return nullptr;
    return scratch;
  }

  [[nodiscard]] Candidate find(const char* data, std::size_t size, std::size_t from,
                               BlockScratch& scratch) const override {
    // The cast is unchecked: the scratch must come from this class's make_scratch.
    auto& s = static_cast<HandoverScratch&>(scratch);
    if (!s.handed_over) {
      const Candidate candidate = first_->find(data, size, from, *s.first);
      if (!candidate.gave_up) return candidate;
      // The lines before the one it gave up at held no match.
      s.handed_over = true;
      // If a call from 0 gives up with start 4096, the second engine searches from 4096 in this
      // same call, and later calls go straight to it with the caller's from.
      from = candidate.start;
    }
    return then_->find(data, size, from, *s.then);
  }

  // Only where both stop at 0x1A: the first is handed stretches the reader
  // has looked at, which either takes.
  [[nodiscard]] bool stops_at_text_end() const override {
    return first_->stops_at_text_end() && then_->stops_at_text_end();
  }

  [[nodiscard]] std::uint64_t take_matches(BlockScratch& scratch) const override {
    auto& s = static_cast<HandoverScratch&>(scratch);
    // Both are asked, since an input handed over midway may have matches counted on either side.
    return first_->take_matches(*s.first) + then_->take_matches(*s.then);
  }

  void start_input(BlockScratch& scratch) const override {
    auto& s = static_cast<HandoverScratch&>(scratch);
    s.handed_over = false;
    // Both are reset, as either may serve the coming input.
    first_->start_input(*s.first);
    then_->start_input(*s.then);
  }

 private:
  const std::unique_ptr<const BlockEngine> first_;
  const std::unique_ptr<const BlockEngine> then_;
};

}  // namespace

std::unique_ptr<const BlockEngine> make_handover_block_engine(std::unique_ptr<const BlockEngine> first,
                                                              std::unique_ptr<const BlockEngine> then) {
  if (first == nullptr || then == nullptr) return first;
  // If the allocation fails, no constructor runs and both engines are freed with the parameters.
  return std::unique_ptr<const BlockEngine>(new (std::nothrow) HandoverBlockEngine(std::move(first), std::move(then)));
}

}  // namespace trawl
