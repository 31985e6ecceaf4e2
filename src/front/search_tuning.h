// How the search runs, as opposed to what it writes: nothing here changes a
// byte of the output. Tests, fuzzers and benchmarks set these to reach every
// path (the per-record path alone, small reads, one engine or another); a run from the command line takes the defaults.
#pragma once

#include <cstddef>

#include "match/block_search.h"

namespace trawl {

inline constexpr std::size_t DEFAULT_READ_BLOCK = 128 * 1024;

struct SearchTuning {
  // The per-record loop alone: every record read, folded and tried against
  // every template. It is the definition every faster path is checked against.
  bool records_only = false;
  BlockEngineKind engine = BlockEngineKind::AUTO;
  // Bytes asked of each read.
  std::size_t read_block = DEFAULT_READ_BLOCK;
};

}  // namespace trawl
