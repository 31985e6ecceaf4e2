// The search of named files on several threads, writing what the search on
// one core writes, byte for byte.
//
// Work comes in units, numbered in the order of the output: a file, or one
// range of a large regular file (platform/range_input.h). Threads take
// units in order, a bounded number ahead of the one whose turn it is
// (front/work_queue.h). The unit whose turn it is writes straight to
// standard output; a unit ahead keeps what it writes, up to its share of a
// small budget, and then waits for its turn. When a unit ends, what it kept
// goes out in its turn, with what follows it in the order (the file's read
// message and count once its last range is in); a range after the one that
// ended its file (a 0x1A byte, a read error, the first hit under
// names_only) writes nothing, and is given up on as soon as that is known
// (front/ordered_output.h). Line numbers in a range start after the records
// of the ranges before it, which each range counts before it searches
// (front/range_lines.h). A failed write stops every thread. All of it is
// shared under one lock (front/search_lock.h).
// Tested by tests/unit/parallel_test.cpp and the end-to-end fault cases.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "front/load_patterns.h"
#include "front/options.h"
#include "front/search_input.h"
#include "front/search_tuning.h"

namespace trawl {

class Output;

// `files` is not empty; `threads` above 1.
[[nodiscard]] SearchOutcome parallel_search(const TemplateList& templates, std::span<const std::string> files,
                                            const Options& options, Output& out, Output& err,
                                            const SearchTuning& tuning, std::size_t threads);

}  // namespace trawl
