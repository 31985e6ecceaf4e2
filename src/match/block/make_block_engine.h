// The one builder of block engines for a search, made once when it starts:
// an engine is a prefilter, which names candidate lines by a scan, and a
// confirmation, which says what a candidate still needs before it is an
// answer. The cost model (match/block/cost_model.h) chooses the pair from
// one analysis of each template's shape; tests and benchmarks may force any
// pair that can be built. None is the per-record path, which serves alone.
// Tested by tests/unit/block_engine_test.cpp, which forces every pair.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "match/block/block_engine.h"
#include "pattern/template.h"
#include "platform/vector_level.h"

namespace trawl {

// How candidate lines are found.
enum class Prefilter {
  NONE,           // none: the automaton walks every line
  LITERAL,        // a vectorised scan for the literal every match of a single template holds
  BYTE_CLASS,     // a vectorised test of byte sets of a run of character elements of a single template
  BYTE_PAIR,      // the automaton skips to lines that hold a pair of bytes some match needs
  MULTI_LITERAL,  // our multi-literal scan over every template's literal, in buckets, each confirmed in place
  VECTORSCAN,     // vectorscan's multi-literal automaton over every template's literal
};

// What a candidate needs before it is an answer.
enum class Confirmation {
  // Nothing where the prefilter's names decide: they are exact, and a line
  // of one record whose named templates are their factors alone is
  // answered; the per-record step confirms the rest. After the byte-pair
  // prefilter or none, the automaton of every template answers each line
  // of one record it names (Candidate::answered).
  EXACT,
  // Lazy automata of groups of the templates walk each candidate, only the
  // groups of the templates it names, and drop what they do not hold; the
  // per-record step confirms what they leave.
  AUTOMATON,
  // The per-record step confirms every candidate.
  PER_RECORD,
};

struct EnginePlan {
  Prefilter prefilter;
  Confirmation confirmation;
  friend bool operator==(const EnginePlan&, const EnginePlan&) = default;
};

// Every pair that can be built (a single template's prefilters only for one
// template); tests force each one, so that all are compared on the same
// tables. (NONE, PER_RECORD) is no engine: the per-record path.
inline constexpr EnginePlan ENGINE_PLANS[] = {
    {Prefilter::LITERAL, Confirmation::EXACT},          {Prefilter::LITERAL, Confirmation::PER_RECORD},
    {Prefilter::LITERAL, Confirmation::AUTOMATON},      {Prefilter::BYTE_CLASS, Confirmation::PER_RECORD},
    {Prefilter::BYTE_CLASS, Confirmation::AUTOMATON},   {Prefilter::MULTI_LITERAL, Confirmation::EXACT},
    {Prefilter::MULTI_LITERAL, Confirmation::PER_RECORD}, {Prefilter::MULTI_LITERAL, Confirmation::AUTOMATON},
    {Prefilter::VECTORSCAN, Confirmation::EXACT},       {Prefilter::VECTORSCAN, Confirmation::PER_RECORD},
    {Prefilter::VECTORSCAN, Confirmation::AUTOMATON},   {Prefilter::BYTE_PAIR, Confirmation::AUTOMATON},
    {Prefilter::NONE, Confirmation::AUTOMATON},         {Prefilter::BYTE_PAIR, Confirmation::EXACT},
    {Prefilter::NONE, Confirmation::EXACT},
};

// The pair's name, as tests and benchmarks print it ("literal, exact").
[[nodiscard]] const char* plan_name(EnginePlan plan);

// Whether engines of `plan` can be had at all: vectorscan's automaton needs
// a build with vectorscan and a processor that runs it.
[[nodiscard]] bool block_engine_available(EnginePlan plan);

// Builds the engine for `templates` (in the order they are tried), its
// scans running at vector `level`: the cost model's choice, or `forced`.
// None when no engine of that plan takes them, block search would not
// help, or there is no memory for it; the search then stays on the
// per-record path, which is always right.
[[nodiscard]] std::unique_ptr<const BlockEngine> make_block_engine(std::span<const Token* const> templates,
                                                                   bool fold_case,
                                                                   std::optional<EnginePlan> forced = std::nullopt,
                                                                   VectorLevel level = best_vector_level());

}  // namespace trawl
