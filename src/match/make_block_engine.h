// The one choice of block engine for a search, made once when it starts from
// one analysis of each template's shape: a vectorised scan for one
// template's literal factor or for byte sets of its run of classes, or a
// multi-literal automaton over every template's literal, or an automaton of
// the templates themselves where one has no literal factor, or none, and
// then the per-record path serves alone.
// Tested by tests/unit/block_engine_test.cpp, which forces every kind.
#pragma once

#include <memory>
#include <span>

#include "match/block_engine.h"
#include "pattern/template.h"
#include "platform/vector_level.h"

namespace trawl {

// The engines that can be chosen; tests force each one that accepts the
// templates, so that all are compared on the same tables.
enum class BlockEngineKind {
  AUTO,        // the best for these templates, or none
  LITERAL,     // a vectorised scan for a literal every match of a single template holds
  VECTORSCAN,  // a multi-literal automaton over every template's literal
  CLASSES,     // a vectorised test of byte sets of a run of character elements of a single template
  DFA,         // a lazily built automaton of every template, literal or not
  VECTORSCAN_DFA,  // the multi-literal automaton's lines, kept only where automata of groups of two templates name them too
  MULTI_LITERAL,   // the vectorised scan of every template's literal, in buckets, each confirmed in place
  MULTI_LITERAL_DFA,  // that scan's lines, kept only where automata of groups of two templates name them too
};

// Whether engines of `kind` can be had at all: the multi-literal automaton
// needs a build with vectorscan and a processor that runs it.
[[nodiscard]] bool block_engine_available(BlockEngineKind kind);

// Builds the engine for `templates` (in the order they are tried), its
// scans running at vector `level`, or none
// when no engine of that kind takes them, block search would not help, or
// there is no memory for it; the search then stays on the per-record path,
// which is always right.
[[nodiscard]] std::unique_ptr<const BlockEngine> make_block_engine(std::span<const Token* const> templates,
                                                                   bool fold_case,
                                                                   BlockEngineKind kind = BlockEngineKind::AUTO,
                                                                   VectorLevel level = best_vector_level());

}  // namespace trawl
