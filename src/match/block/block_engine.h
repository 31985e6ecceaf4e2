// The block-engine seam: where in a stretch of raw input some template may
// match, so that the search loop runs the exact per-record step only there.
// An engine is a prefilter, which names candidate lines, and a
// confirmation of them (match/block/make_block_engine.h); each call of
// find() answers with one Candidate.
//
// A block engine is built once from all templates (match/block/make_block_engine.h)
// and is immutable from then on, shared by every thread of a search; what a
// search changes as it goes lives in a BlockScratch the engine makes, one per
// thread, which is the only thing a thread asks of the engine. So the
// engines are the twin of the matchers (match/record/matcher.h), whose state lives
// in a MatchScratch.
//
// The stretch is raw input, a run of whole lines as the reader hands it out
// (RecordReader::lines()), before the record rules are applied to it; how
// those rules read on raw text is stated by the reader, in
// platform/record_reader.h, and an engine keeps every template's rule
// byte-exact under them. An engine may name lines that do not match (a
// prefilter), never pass over a line that holds a record some template
// matches; the per-record step decides.
// An engine that says it stops at 0x1A (stops_at_text_end) may be handed a
// stretch that runs on past it; every other engine sees none.
// Tested by tests/unit/block_engine_test.cpp (every engine against the
// per-record step), tests/unit/block_engine_memory_test.cpp (every
// allocation failing in turn) and the differential tests of whole runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace trawl {

// A template is one bit of what an engine names a line for (template i is
// bit i, in the order the engine was given them).
using TemplateBits = std::uint64_t;
inline constexpr TemplateBits ALL_TEMPLATES = ~TemplateBits{0};

// What one thread's search with an engine changes as it goes: made by that
// engine's make_scratch(), and used with that engine alone.
class BlockScratch {
 public:
  virtual ~BlockScratch() = default;
};

// One call's answer: the next candidate line, the templates it may hold and
// whether those are exact, or that there is none, or that the engine gave up.
struct Candidate {
  // The candidate line, [start, end), `end` one past its line feed; both
  // the stretch's size when there is none. Where the engine gave up, `start`
  // is the line start from which it names every line, and `end` is `start`.
  std::size_t start;
  std::size_t end;
  // The templates that may match in the line: a template whose bit is clear
  // matches no record of it. Every bit, unless the engine knows better.
  TemplateBits templates = ALL_TEMPLATES;
  // Whether `templates` is exact for the line: the bit of a template whose
  // factor is not anchored is set exactly when its factor occurs in the
  // line's raw bytes (under folding, bytes that fold to it). Where the factor
  // is the whole template and the line is one record, that decides the
  // record (match/shape.h, factor_decides). Not exact unless the engine
  // confirmed each factor in the line, beyond a probe byte or two.
  bool exact = false;
  // Whether the engine stopped being worth its scan for the searches of this
  // scratch: the caller does better on the per-record path from `start` to
  // the end of the input.
  bool gave_up = false;
  // Whether `templates` is the answer for the line where it is one record
  // holding no zero byte: a template's bit is set exactly when it matches
  // that record (an automaton of every template that walked the line).
  bool answered = false;
};

// No candidate in a stretch of `size` bytes.
[[nodiscard]] inline Candidate no_candidate(std::size_t size) { return {size, size}; }

class BlockEngine {
 public:
  virtual ~BlockEngine() = default;

  // The scratch for one thread's searches; none when there is no memory for
  // it, and that thread then stays on the per-record path.
  [[nodiscard]] virtual std::unique_ptr<BlockScratch> make_scratch() const = 0;

  // The first line at or after `from` (a line start) where some template may
  // match. `data[size - 1]` is a line feed, and `data[size]` may be read (the
  // reader keeps a byte there). Calls with one scratch for one stretch come
  // with `from` increasing; a new stretch (another `data` or `size`) may come
  // at any call.
  [[nodiscard]] virtual Candidate find(const char* data, std::size_t size, std::size_t from,
                                       BlockScratch& scratch) const = 0;

  // Whether find() also stops at the first 0x1A byte at or after `from`,
  // naming its line as a candidate, so that the stretch may be one whose
  // 0x1A the reader has not looked for (RecordReader::lines(TextEnd::UNSEEN)):
  // the line named then holds the end of the input, and the reader finds it
  // as it cuts the records.
  [[nodiscard]] virtual bool stops_at_text_end() const { return false; }

  // The matches of factors the scans with `scratch` went through since the
  // last call, for a search that weighs what the engine costs it: an engine
  // whose cost grows with the matches it meets, beyond the bytes it scans,
  // counts them; 0 from one whose cost follows the bytes.
  [[nodiscard]] virtual std::uint64_t take_matches(BlockScratch& /*scratch*/) const { return 0; }

  // A new input starts with `scratch`: a give-up was the last input's
  // judgement, and this one is judged afresh (an input the engine could not
  // keep up with says little of the next).
  virtual void start_input(BlockScratch& /*scratch*/) const {}
};

}  // namespace trawl
