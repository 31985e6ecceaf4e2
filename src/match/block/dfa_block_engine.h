// The DFA block engine, the automaton confirmation that is its own scan, its
// byte-pair skips the prefilter: one automaton of every template at once
// (match/block/lazy_dfa.h), made deterministic lazily over the stretch, so that
// any set of up to 64 templates gets a block search, literal factors or
// none; it says which templates may match in each line it names.
// Tested by tests/unit/block_engine_test.cpp (every table, and caches small
// enough to clear and to thrash), tests/unit/block_engine_memory_test.cpp and
// the differential tests of whole runs.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "match/block/block_engine.h"
#include "match/shape.h"
#include "platform/vector_level.h"

namespace trawl {

// What one thread's cache of states may take.
inline constexpr std::size_t DFA_CACHE_BYTES = std::size_t{1} << 20;
// What the caches of all threads searching with one engine may grow by
// together, past what each starts with (DfaCache::START_BYTES): two threads
// both grow to their bound, fifteen stay near 2.5 MiB in all. Measured on a
// set of 64 whose states overflow every cache (bench/dfa_threads.sh): 1 MiB
// held the second of two threads to 32 KiB, 0.70 s against 0.48 s for
// 2 MiB (one thread 0.93 s), with 9 MiB of peak memory on 8 threads.
inline constexpr std::size_t DFA_SHARED_GROWTH_BYTES = std::size_t{2} << 20;

// `cache_bytes` bounds each thread's cache, `growth_bytes` what they may grow
// by together; the skips run at vector `level`, and not at all without
// `skips` (a forced plan of no prefilter), where the automaton walks every
// line. One that `answers` gathers what matched over each line and names it
// answered (Candidate::answered); else it names the templates that may match.
[[nodiscard]] std::unique_ptr<const BlockEngine> make_dfa_block_engine(
    std::span<const TemplateShape> shapes, bool fold_case, VectorLevel level, std::size_t cache_bytes = DFA_CACHE_BYTES,
    std::size_t growth_bytes = DFA_SHARED_GROWTH_BYTES, bool skips = true, bool answers = false);

}  // namespace trawl
