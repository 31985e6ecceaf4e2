// A block engine of two steps: the first names lines by a fast scan (a
// prefilter: the multi-literal scan, for the templates' literals), then the
// automata of the templates themselves (match/block/dfa_block_engine.h) are
// asked of each line it names, and only a line both name is named, with the
// templates
// both name.
// PERF: where the literals are short, the first names many lines that no
// template matches, and the per-record step would try each of them with
// every template the first named; an automaton's walk of one line costs
// less than that, and its templates are the ones that match, but for the
// record rules it relaxes.
// The templates to confirm (the caller's choice: the others are taken as
// the first names them) are split into groups of CONFIRM_GROUP_TEMPLATES,
// one automaton each, and a line is walked only by the groups of the
// templates the first named; the caller orders them so that templates the
// first names about as often stand together (those named on most lines in
// one group, so that most lines are walked once). Each thread lets a group
// rest where its walks drop too few of the lines they are asked of to pay
// for themselves (the file says when). A line whose names the automata
// take nothing from is named as the first names it, exactly where it does. One automaton of all 64 of a set of mixed
// templates (closures of classes, '.*') meets far more states than its
// cache holds, since every mix of templates half matched or matched in the
// line is a state of its own; a group's mixes are few.
// This is the automaton confirmation of any prefilter but the automaton's
// own skips (match/block/make_block_engine.h).
// Tested by tests/unit/block_engine_test.cpp (forced with every prefilter
// that takes it) and the differential tests.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "match/block/block_engine.h"
#include "match/block/cost_model.h"
#include "match/block/dfa_block_engine.h"
#include "match/shape.h"

namespace trawl {

// The groups take the templates in `order` (indexes of `shapes`, each at
// most once), their caches `cache_bytes` between them, their skips at
// vector `level`. None when `first` is
// none, `order` is empty, no automaton can be made for the templates, or
// there is no memory for it.
[[nodiscard]] std::unique_ptr<const BlockEngine> make_confirmed_block_engine(
    std::unique_ptr<const BlockEngine> first, std::span<const TemplateShape> shapes,
    std::span<const std::size_t> order, bool fold_case, VectorLevel level,
    std::size_t group_templates = CONFIRM_GROUP_TEMPLATES,
    std::size_t cache_bytes = DFA_CACHE_BYTES);

}  // namespace trawl
