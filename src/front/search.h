// The search phase, as the run enters it: the choice of how many threads
// search (TRAWL_THREADS, the CPUs this process may use, the size of the
// work), and so of the search on one core or the one on several threads.
// Both write the same bytes; only how fast differs.
// Tested by the end-to-end cases, tests/unit/run_test.cpp and
// tests/unit/parallel_test.cpp.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "front/load_patterns.h"
#include "front/options.h"
#include "front/search_input.h"
#include "front/search_tuning.h"

namespace trawl {

class InputStream;
class Output;

// Searches the named files in order, or `standard_input` when there are
// none.
[[nodiscard]] SearchOutcome search(const TemplateList& templates, std::span<const std::string> files,
                                   InputStream& standard_input, const Options& options, Output& out,
                                   Output& err, const SearchTuning& tuning = {});

// The threads a search of `files` runs on (1: the one-core search). A
// TRAWL_THREADS that is set, not empty, and no number from 1 to 64 is
// reported on `err` and then ignored.
[[nodiscard]] std::size_t search_threads(std::span<const std::string> files, const SearchTuning& tuning,
                                         Output& err);

}  // namespace trawl
