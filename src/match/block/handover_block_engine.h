// An engine that hands over: a first engine serves each input until it
// gives up on it, and a second takes that input on from the line where it
// did, so that a give-up of the first costs the second's scan rather than
// the per-record loop's. The cost model pairs the automaton that answers
// each line, whose cache may thrash on text of many states, with the chain
// it would otherwise have taken (match/block/cost_model.h).
// Tested by tests/unit/block_engine_test.cpp (a first that gives up at once)
// and tests/unit/block_engine_memory_test.cpp.
#pragma once

#include <memory>

#include "match/block/block_engine.h"

namespace trawl {

// None when there is no memory; `first` alone when there is no `then`.
[[nodiscard]] std::unique_ptr<const BlockEngine> make_handover_block_engine(std::unique_ptr<const BlockEngine> first,
                                                                            std::unique_ptr<const BlockEngine> then);

}  // namespace trawl
