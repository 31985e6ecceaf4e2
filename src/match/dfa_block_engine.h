// The DFA block engine: one automaton of every template at once
// (match/lazy_dfa.h), made deterministic lazily over the stretch, so that
// any set of up to 64 templates gets a block search, literal factors or
// none; it says which templates may match in each line it names.
// Tested by tests/unit/block_engine_test.cpp (every table, and caches small
// enough to clear and to thrash), tests/unit/block_engine_memory_test.cpp and
// the differential tests of whole runs.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "match/block_engine.h"
#include "match/shape.h"
#include "platform/vector_level.h"

namespace trawl {

// What one thread's cache of states may take.
inline constexpr std::size_t DFA_CACHE_BYTES = std::size_t{1} << 20;
// What the caches of all threads searching with one engine may grow by
// together, past what each starts with (DfaCache::START_BYTES): one thread
// grows to its bound, fifteen stay near 1.5 MiB in all.
inline constexpr std::size_t DFA_SHARED_GROWTH_BYTES = std::size_t{1} << 20;

[[nodiscard]] std::unique_ptr<const BlockEngine> make_dfa_block_engine(std::span<const TemplateShape> shapes,
                                                                       bool fold_case, VectorLevel level,
                                                                       std::size_t cache_bytes = DFA_CACHE_BYTES);

}  // namespace trawl
