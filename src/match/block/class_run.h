// The run of byte sets that the class block engine tests, found once from
// a template's shape: which raw bytes fit each element of the run as the
// records of its line have them, which elements the vector test probes,
// and what the run is expected to cost a search.
// Tested by tests/unit/block_engine_test.cpp through the class engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match/block/cost_model.h"
#include "match/shape.h"

namespace trawl {

// A record holds at most RECORD_CHARS characters, so a longer run never
// matches; its first elements alone still only name candidates.
inline constexpr std::size_t MAX_RUN_ELEMENTS = 64;
inline constexpr std::size_t MAX_PROBES = 3;

// The run in raw bytes. Element k stands at offset k from a start; bit k
// of accept[b] says whether raw byte b fits it exactly, and of scan[b]
// whether the vector test lets it through (the same, but for the element
// that may meet a record's line feed: its raw CR too, since the CR dropped
// before a line feed stands where the record has that line feed).
struct ClassRun {
  std::uint64_t accept[256] = {};
  std::uint64_t scan[256] = {};
  std::size_t span = 0;  // elements, an EOL's line feed included
  // The element that may stand on a record's line feed, raw CR LF or LF;
  // span when none.
  std::size_t lf_element = 0;
  bool anchored = false;  // right after the template's BOL
  std::size_t probes[MAX_PROBES] = {};  // the elements the vector test probes, the rarest first
  std::size_t probe_count = 0;
  // PERF: the shares of start positions the vector test stops at, and the
  // whole run fits at (where the search then steps through a line).
  double stop_share = 1;
  double named_share = 1;
  [[nodiscard]] double cost() const { return stop_share + NAMED_LINE_COST * named_share; }
};

// The run of `shape`'s template expected to cost least; false when it has
// no character element outside a closure.
[[nodiscard]] bool best_class_run(const TemplateShape& shape, bool fold_case, ClassRun& best);

}  // namespace trawl
