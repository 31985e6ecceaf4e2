// The literal prefilter: the block engine for a single template that every
// match of holds one run of literal characters (its factor, match/shape.h):
// a vectorised scan for two of the factor's rarest bytes at their distance,
// then a compare of the whole factor, and a check that a BOL template's
// factor starts a record.
// The scan stops at 0x1A too, so its stretches need not be looked at for it
// first.
// Tested by tests/unit/block_engine_test.cpp and the differential tests.
#pragma once

#include <memory>

#include "match/block/block_engine.h"
#include "match/shape.h"
#include "platform/vector_level.h"

namespace trawl {

// None when the template holds no literal character outside a closure, or
// there is no memory for the engine.
[[nodiscard]] std::unique_ptr<const BlockEngine> make_literal_block_engine(const TemplateShape& shape,
                                                                           bool fold_case, VectorLevel level);

}  // namespace trawl
