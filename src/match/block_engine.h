// Whole-block search: where in a stretch of raw input some template may
// match, so that the search loop runs the exact per-record step only there.
//
// The stretch is raw input, before the record rules are applied: a carriage
// return before a line feed is still there, letters are not yet folded under
// fold_case, zero bytes are still in place, and lines may be longer than a
// record. It starts at the start of a line and ends right after a line feed.
// The reader cuts the input at its first 0x1A, so none is in a stretch (the
// vectorscan engine names one all the same, which costs it nothing).
//
// An engine may name lines that do not match (a prefilter), never pass over a
// line that holds a record some template matches; the per-record step
// decides. Every template's rule is kept byte-exact in the raw text:
//   - a line feed of a record may stand after a carriage return in the raw
//     text (CR LF gives LF), so an engine reads a record's line feed as an
//     optional CR and a LF;
//   - under fold_case a byte matches when its folded byte would;
//   - a record starts at a line start, and inside a line longer than a record
//     every RECORD_CHARS characters, where a BOL matches too;
//   - a zero byte ends a record's text: matches after it are only extra
//     candidates.
// Tested by tests/unit/block_search_test.cpp (every engine against the
// per-record step) and the differential tests of whole runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "pattern/template.h"

namespace trawl {

class BlockEngine {
 public:
  virtual ~BlockEngine() = default;
  // The offset of the first byte at or after `from` (a line start) of a line
  // where some template may match; `size` when there is none. `data[size - 1]` is a line feed, and
  // `data[size]` may be read (the reader keeps a byte there).
  // Calls for one stretch come with `from` increasing; a new stretch (another
  // `data` or `size`) may come at any call.
  [[nodiscard]] virtual std::size_t find(const char* data, std::size_t size, std::size_t from) = 0;

  // The templates that may match in the line the last find() named, one bit
  // each (template i is bit i, as given to the engine): a template whose bit
  // is clear matches no record of that line. Every bit, unless the engine
  // knows better.
  [[nodiscard]] virtual std::uint64_t templates_named() const { return ~std::uint64_t{0}; }

  // An engine of its own for another thread, sharing with this one what
  // the scans only read (a compiled automaton); none when it can't be had,
  // and that thread's search then stays on the per-record path. This one
  // must not scan meanwhile.
  [[nodiscard]] virtual std::unique_ptr<BlockEngine> clone() const = 0;
};

// The engines that can be chosen; tests force each one that accepts the
// templates, so that all are compared on the same tables.
enum class BlockEngineKind {
  AUTO,      // the best for these templates, or none
  LITERAL,   // a vectorised scan for a literal every match of a single template holds
  VECTORSCAN,  // a multi-pattern automaton over prefilters of every template
};

// Builds the engine for `templates` (in the order they are tried), or none
// when no engine of that kind takes them or block search would not help;
// the search then stays on the per-record path, which is always right.
[[nodiscard]] std::unique_ptr<BlockEngine> make_block_engine(std::span<const Token* const> templates,
                                                             bool fold_case,
                                                             BlockEngineKind kind = BlockEngineKind::AUTO);

}  // namespace trawl
