// A block engine of two: the first names lines by a fast scan (the
// multi-literal automaton, for the templates' literals), the second (the
// automaton of the templates themselves) is asked of each line the first
// names, and only a line both name is named, with the templates both name.
// PERF: where the literals are short, the first names many lines that no
// template matches, and the per-record step would try each of them with
// every template the first named; the second's walk of one line costs less
// than that, and its templates are the ones that match, but for the record
// rules it relaxes.
// Tested by tests/unit/block_engine_test.cpp (forced as VECTORSCAN_DFA) and
// the differential tests.
#pragma once

#include <memory>

#include "match/block_engine.h"

namespace trawl {

// None when either is none, or there is no memory for it.
[[nodiscard]] std::unique_ptr<const BlockEngine> make_confirmed_block_engine(
    std::unique_ptr<const BlockEngine> first, std::unique_ptr<const BlockEngine> second);

}  // namespace trawl
