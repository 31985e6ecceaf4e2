#include "match/block/dfa_block_engine.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "match/block/byte_pair_finder.h"
#include "match/block/lazy_dfa.h"
#include "platform/bytes.h"
#include "platform/record_reader.h"
#include "platform/trace.h"

namespace trawl {
namespace {

// PERF: going from line to line by the bytes a line must hold pays where it
// passes over much: after this many bytes, a thread whose skips passed over
// less than a third of them scans on with the automaton alone.
constexpr std::uint64_t SKIPS_JUDGED_AFTER = 1 << 20;

struct DfaScratch final : BlockScratch {
  std::unique_ptr<DfaCache> cache;
  std::uint64_t scanned = 0;           // bytes the scans went over
  bool gave_up = false;                // the cache thrashed: every line is named
  bool skipping = true;                // by the bytes a line must hold, when there are some
  std::uint64_t skipped = 0;           // since the last judgement: bytes passed over by skips
  std::uint64_t walked = 0;            // and lines the automaton went over

  void judge_skips() {
    if (skipped + walked < SKIPS_JUDGED_AFTER) return;
    if (skipped * 2 < walked) {
      skipping = false;
      trace({"automaton: skips off: they passed over ", skipped, " bytes in ", walked, " walked"});
    }
    skipped = 0;
    walked = 0;
  }
};

class DfaBlockEngine final : public BlockEngine {
 public:
  DfaBlockEngine(std::unique_ptr<const TemplateNfa> nfa, VectorLevel level, std::size_t cache_bytes,
                 std::size_t growth_bytes, bool skips)
      : nfa_(std::move(nfa)), cache_bytes_(cache_bytes), skips_(skips), growth_(growth_bytes) {
    if (!nfa_->required().empty()) finder_ = BytePairFinder(nfa_->required(), level);
    if (nfa_->answers()) start_matched_ = nfa_->matched(nfa_->line_start());
  }

  [[nodiscard]] std::unique_ptr<BlockScratch> make_scratch() const override {
    std::unique_ptr<DfaScratch> scratch(new (std::nothrow) DfaScratch);
    if (scratch == nullptr) return nullptr;
    scratch->cache = DfaCache::make(*nfa_, cache_bytes_, growth_);
    if (scratch->cache == nullptr) return nullptr;
    scratch->skipping = skips_;
    return scratch;
  }

  void start_input(BlockScratch& scratch) const override {
    auto& s = static_cast<DfaScratch&>(scratch);
    if (!s.gave_up) return;
    s.gave_up = false;
    s.cache->start_again();
  }

  // Every line starts in the line-start state, so a call needs nothing of
  // the last but the cache: a new stretch, or bytes changed in place, cost
  // nothing more.
  [[nodiscard]] Candidate find(const char* data, std::size_t size, std::size_t from,
                               BlockScratch& scratch) const override {
    return nfa_->answers() ? scan<true>(data, size, from, scratch) : scan<false>(data, size, from, scratch);
  }

 private:
  // PERF: one body, made twice, keeps the gathering of what matched at each
  // byte out of the scan that only names lines.
  template <bool ANSWERS>
  [[nodiscard]] Candidate scan(const char* data, std::size_t size, std::size_t from, BlockScratch& scratch) const {
    auto& s = static_cast<DfaScratch&>(scratch);
    if (from >= size) return no_candidate(size);
    if (s.gave_up) return {from, from, ALL_TEMPLATES, false, true};
    DfaCache& cache = *s.cache;
    const std::uint32_t* const table = cache.table();
    const std::uint8_t* const class_of = nfa_->class_of();
    const std::size_t classes = nfa_->classes();
    const auto* const bytes = reinterpret_cast<const unsigned char*>(data);
    const TemplateBits anchored = nfa_->anchored();
    const bool stops = nfa_->stops_at_lines();
    std::uint32_t state = DfaCache::LINE_START;
    std::size_t at = from;
    std::size_t line = from;  // the start of the line `at` is in, when the scan stops at lines
    TemplateBits gathered = 0;  // what matched in the line so far, where the automaton answers
    // A step to `next`, a plain state, and what matched at its byte.
    const auto to = [&](std::uint32_t next) {
      state = next;
      if constexpr (ANSWERS) gathered |= DfaCache::matched_at(table, next, classes);
    };
    for (;;) {
      if (s.skipping && !nfa_->required().empty()) {
        // To the next line that holds a byte some match needs.
        const std::size_t hit = finder_.find(data, size, at);
        const std::size_t start = hit < size ? line_start_of(data, at, hit) : size;
        s.skipped += start - at;
        s.scanned += start - at;
        if (start == size) return no_candidate(size);
        at = start;
        line = start;
      }
      gathered = start_matched_;
      std::uint32_t next = 0;
      for (;;) {
        // PERF: four bytes a round, each entry told from a plain state by one
        // compare; the stretch ends with a line feed, whose step is looked at
        // here or below.
        for (;;) {
          if (size - at >= 4) {
            next = table[state + class_of[bytes[at]]];
            if (next >= DfaCache::TAGGED) break;
            to(next);
            next = table[state + class_of[bytes[at + 1]]];
            if (next >= DfaCache::TAGGED) {
              at += 1;
              break;
            }
            to(next);
            next = table[state + class_of[bytes[at + 2]]];
            if (next >= DfaCache::TAGGED) {
              at += 2;
              break;
            }
            to(next);
            next = table[state + class_of[bytes[at + 3]]];
            if (next >= DfaCache::TAGGED) {
              at += 3;
              break;
            }
            to(next);
            at += 4;
            continue;
          }
          if (at == size) {
            s.scanned += size - line;
            return no_candidate(size);
          }
          next = table[state + class_of[bytes[at]]];
          if (next >= DfaCache::TAGGED) break;
          to(next);
          ++at;
        }
        std::size_t cls = class_of[bytes[at]];
        if constexpr (ANSWERS) {
          if (next == DfaCache::CARRIAGE) {
            // Dropped before a line feed (the stretch ends with one, so the
            // byte after is in it); else a character.
            if (bytes[at + 1] == '\n') {
              ++at;
              continue;
            }
            cls = cache.carriage_return_step();
            next = table[state + cls];
            if (next < DfaCache::TAGGED) {
              to(next);
              ++at;
              continue;
            }
          }
        }
        if (next == DfaCache::UNKNOWN) {
          next = cache.transition(state, cls, s.scanned + (at - line));
          if (next == DfaCache::GAVE_UP) {
            // From here every line is named; the lines before this one held
            // no match.
            s.gave_up = true;
            trace({"automaton: gives up, its cache thrashing: every line from byte ", s.scanned + (at - line),
                   " goes to the per-record loop"});
            const std::size_t start = line_start_of(data, line, at);
            return {start, start, ALL_TEMPLATES, false, true};
          }
          if (next < DfaCache::TAGGED) {
            to(next);
            ++at;
            continue;
          }
        }
        break;
      }
      TemplateBits named = ANSWERS ? gathered : 0;
      if (next == DfaCache::DEAD) {
        // PERF: nothing matches in the rest of the line: on to its line feed.
        at = line_end_after(data, at, size) - 1;
      } else if ((next & DfaCache::MATCH) != 0) {
        named |= cache.line_matched(state);
      }
      // A line feed's step: the line [line, at] is over (when the scan
      // stops at lines; else one that ends at `at`).
      // A record starts every RECORD_CHARS bytes into a longer line, and a
      // BOL template may match there.
      if (anchored != 0 && !line_is_one_record(data + line, at + 1 - line)) named |= anchored;
      state = DfaCache::LINE_START;
      ++at;
      if (named != 0) {
        const std::size_t start = stops ? line : line_start_of(data, line, at - 1);
        s.scanned += at - line;
        if (s.skipping) {
          s.walked += at - line;
          s.judge_skips();
        }
        return {start, at, named, false, false, ANSWERS};
      }
      if (stops) {
        s.scanned += at - line;
        if (s.skipping) {
          s.walked += at - line;
          s.judge_skips();
        }
        line = at;
      }
    }
  }

  const std::unique_ptr<const TemplateNfa> nfa_;
  const std::size_t cache_bytes_;
  const bool skips_;       // whether the skips are tried at all
  BytePairFinder finder_;  // for the bytes a line must hold, when there are some
  TemplateBits start_matched_ = 0;  // where it answers: what matches before a line's first byte
  // What the scratches' caches may still grow by: the one thing threads
  // change in the engine, and atomic.
  mutable std::atomic<std::size_t> growth_;
};

}  // namespace

std::unique_ptr<const BlockEngine> make_dfa_block_engine(std::span<const TemplateShape> shapes, bool fold_case,
                                                         VectorLevel level, std::size_t cache_bytes,
                                                         std::size_t growth_bytes, bool skips, bool answers) {
  std::unique_ptr<const TemplateNfa> nfa = TemplateNfa::make(shapes, fold_case, answers);
  if (nfa == nullptr) return nullptr;
  return std::unique_ptr<const BlockEngine>(
      new (std::nothrow) DfaBlockEngine(std::move(nfa), level, cache_bytes, growth_bytes, skips));
}

}  // namespace trawl
