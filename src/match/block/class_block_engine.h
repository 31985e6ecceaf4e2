// The byte-class prefilter: the block engine for a single template that
// every match of holds one run of consecutive character elements outside
// closures (LITCHAR, ANY, CCL, NCCL), perhaps with the byte before it that
// closures leave (a bridge):
// a vectorised test of byte sets, two or three of the run's rarest
// elements at their offsets, then a check of the whole run at each start
// it leaves; for a BOL run, a check at the starts of records alone.
// Tested by tests/unit/block_engine_test.cpp and the differential tests.
#pragma once

#include <memory>
#include <optional>

#include "match/block/block_engine.h"
#include "match/shape.h"
#include "platform/vector_level.h"

namespace trawl {

// PERF: the shares of start positions in text where the engine's vector
// test is expected to stop, and where it is expected to name a line, so
// that the choice of engine can weigh them against a literal scan's.
struct ClassEngineShares {
  double stops = 1;
  double named = 1;
};
// None when the engine does not take the template.
[[nodiscard]] std::optional<ClassEngineShares> class_engine_shares(const TemplateShape& shape, bool fold_case);

// None when the template holds no character element outside a closure, or
// there is no memory for the engine.
[[nodiscard]] std::unique_ptr<const BlockEngine> make_class_block_engine(const TemplateShape& shape,
                                                                         bool fold_case, VectorLevel level);

}  // namespace trawl
