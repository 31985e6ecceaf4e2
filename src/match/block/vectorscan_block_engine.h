// A multi-literal prefilter, the block engine for a set of templates of
// more literals than our own scan's buckets take: every template's literal
// factor (match/shape.h) goes into one multi-literal automaton (vectorscan,
// block mode, its literal interface), which scans a stretch ahead and
// collects the starts of the lines that hold some factor, and for each line
// the templates whose factor it holds.
//
// A line that holds a record some template matches holds that template's
// factor in its raw bytes (a factor takes no line feed, so no dropped CR
// stands inside it; folded, a caseless literal takes what folds to it), so
// no such line is passed over; the per-record step decides the rest.
//
// Only literals: vectorscan 5.4.9 was seen to miss matches of expressions
// (a class closure before the record's line feed at the end of a stretch;
// a line matching `com.*ing` in a set of 64 such expressions, found alone),
// so a template of classes and closures alone, with no literal, gets no
// engine and stays on the per-record path, which is always right. The
// automaton also holds a literal no stretch holds, without which vectorscan
// 5.4.9 misses matches of some sets of literals (see the source).
//
// Vectorscan is optional: a build without it has without_vectorscan.cpp in
// place of this engine's source, and several templates are then searched by
// the per-record step alone, with the same output.
// Tested by tests/unit/block_engine_test.cpp and the differential tests.
#pragma once

#include <memory>
#include <span>

#include "match/block/block_engine.h"
#include "match/shape.h"

namespace trawl {

// Whether this build has the engine and this processor runs it.
[[nodiscard]] bool vectorscan_runs();

// None when a template has no literal factor or breaks the template
// invariants, or when the automaton can't be built (no vectorscan, no
// supported processor, a compile error, no memory).
[[nodiscard]] std::unique_ptr<const BlockEngine> make_vectorscan_block_engine(std::span<const TemplateShape> shapes,
                                                                              bool fold_case);

}  // namespace trawl
