// How many more files this process may open at once: threads that open
// files ahead of the one being written share this out, so that a low limit
// makes the search slower, never turns a file into one that can't be opened.
// Tested by tests/unit/parallel_test.cpp and the end-to-end fault cases.
#pragma once

#include <cstddef>
#include <optional>

namespace trawl {

// The descriptors still free under the process's limit: the numbers below
// the limit that no open descriptor holds, as many as opens would then
// succeed. None when there is no limit, or it can't be told.
[[nodiscard]] std::optional<std::size_t> descriptors_left();

// An open that failed for want of a descriptor (the process's or the
// system's): it may succeed once another file is closed.
[[nodiscard]] bool out_of_descriptors(int error);

}  // namespace trawl
