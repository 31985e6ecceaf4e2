// PERF: the one cost model of the block search, which decides the engine a
// search is built with (match/block/make_block_engine.h): which prefilter
// and which confirmation, from one analysis of each template's shape and
// the share of text each byte has (match/byte_frequency.h). It changes the
// speed, never the output.
//
// What an engine decides as it runs is judged where it runs, since it needs
// the input: the automaton's skips (match/block/dfa_block_engine.cpp), the
// rest of a confirming group (match/block/confirmed_block_engine.cpp), the
// automaton's give-up (match/block/lazy_dfa.h), the multi-literal scan's
// turn to the other engine (match/block/multi_literal_block_engine.cpp)
// and the per-record loop's turns on dense input (front/engine_density.h).
// Tested by tests/unit/block_engine_test.cpp (the choices it must make) and
// the benchmarks (bench/engine_choice.cpp); any choice writes the same bytes.
#pragma once

#include <cstddef>
#include <span>

#include "match/block/make_block_engine.h"
#include "match/shape.h"

namespace trawl {

// What a search costs a start position, in stops of a vector test: a named
// line costs as much as NAMED_LINE_COST stops (its records go through the
// per-record step), and the class scan's few tests of byte sets cost
// CLASS_SCAN_COST more than the literal scan's compare of one byte.
// Measured on text (the figures are in the class engine's commits).
inline constexpr double NAMED_LINE_COST = 40;
inline constexpr double CLASS_SCAN_COST = 0.03;
// Where the class scan would stop this often, it names nearly every line,
// and the per-record path is quicker.
inline constexpr double DENSE_STOPS = 0.05;
// The most the multi-literal scan may cost a byte (bucket_scan_cost, in
// probes of its kernel) to be chosen: beside vectorscan, whose scan of
// rare literals costs about three probes (one core, 100 MiB: 13-19 ms
// against our 13-21), or, without it, beside the automaton of the
// templates (50-180 ms).
inline constexpr double OWN_SCAN_MOST_BESIDE_VECTORSCAN = 6;
inline constexpr double OWN_SCAN_MOST = 25;
// The chosen scan, as it runs, gives way where the candidates it counted
// cost this many times that: each stretch is judged alone, and some
// stretches of any text are denser than the shares say (eight indented
// keywords over the headers of /usr/include waste a candidate in 1,000
// bytes on the whole, many more in some headers, and turned to
// vectorscan's 28.6 ms from our 24.5 at a margin of 1).
inline constexpr double OWN_SCAN_TURN_MARGIN = 5;
// The templates of one confirming automaton: an automaton of all 64 of a
// set of mixed templates meets far more states than its cache holds.
inline constexpr std::size_t CONFIRM_GROUP_TEMPLATES = 16;
// Where the factors of a set stand this often together (the sum of their
// shares of start positions), nearly every line is named, and the one
// automaton of every template, which answers each line as it walks it, is
// quicker than a multi-literal scan whose named lines the automata of the
// groups and then the per-record step go over again. One core, ms, chain
// against the answering automaton: 64 templates of common English words
// (0.23) 364 against 36 on 13 MiB of manual pages, 7177 against 1298 on
// 256 MiB of the bench corpus; 64 templates of rarer words (0.0034) 59
// against 44 on the manual pages but 831 against 1580 on the corpus, whose
// headers and logs make the automaton meet many more states.
inline constexpr double DENSE_FACTORS = 0.02;

// The plans to try for a set of templates, best first: the next is built
// where one cannot be (no memory, nothing to confirm). None: the per-record
// path alone.
struct PlanChoice {
  EnginePlan plans[3] = {};
  std::size_t count = 0;
};
[[nodiscard]] PlanChoice choose_plans(std::span<const TemplateShape> all, bool fold_case);

// The templates an automaton confirmation walks, into `order`, in the order
// of their groups: those whose prefilter's names do not decide them, the
// ones whose factors are commonest first, so that the lines named for those
// alone, which are most of them, are walked by one group. With `every`
// (a forced plan) and no such template, every template, so that a forced
// confirmation confirms on every set. Gives how many; none past 64
// templates.
[[nodiscard]] std::size_t confirm_order(std::span<const TemplateShape> all, bool fold_case, bool every,
                                        std::size_t (&order)[64]);

}  // namespace trawl
