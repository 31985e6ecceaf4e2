// The automaton behind the DFA block engine (match/block/dfa_block_engine.h): one
// NFA of every template at once, and the per-thread cache of its states
// made deterministic as a scan meets them.
//
// The NFA is the bit-parallel matcher's (match/record/bit_parallel_matcher.h) laid
// end to end over all templates: bit p of a set is "element p of its
// template is next", with one bit more per template past its last element,
// its done bit. A step on a byte moves the live elements that take it on
// (a repeated one stays), lets repeated ones be skipped (close_repeats),
// starts every unanchored template afresh, and keeps done bits live to the
// end of the line, so that what reaches a line feed is every template that
// matched somewhere in the line. The raw-text rules (platform/record_reader.h)
// are met by relaxing the record rules only where that adds matches:
//   - a line feed ends the line: the set it makes says which templates the
//     line may hold, and the next line starts from the line-start set,
//     where a BOL template starts too;
//   - a carriage return may be skipped anywhere (it is dropped before a line
//     feed), so its step keeps the set it came to;
//   - a zero byte ends its record's text: no element takes it, and a match
//     never crosses it;
//   - folded, a raw byte stands for the byte it folds to;
//   - a record may start every RECORD_CHARS bytes into a long line, where a
//     BOL template may start: the engine names such lines for those
//     templates (the set can't count).
// Records cut inside a long line only take matches away, so running on over
// the cut is sound.
// An automaton that answers (TemplateNfa::make) keeps the rules exact on a
// line of one record with no zero byte, so that what it names there is the
// answer: a done bit lives for the one step that sets it (each state's row
// says which templates matched at its byte, and the scan gathers them over
// the line, which also keeps the states as few as those of no done bits),
// and a carriage return's entry is CARRIAGE, for the scan to drop it where a
// line feed follows and else step it as a character.
//
// The cache holds states as rows of the transition table, one entry per
// byte class; a state's id is its row's offset, and an entry at or above
// TAGGED is no plain state (not yet known, a step to the empty set, or a
// line feed's step, which the scan must look at), so the scan's loop tells
// them by one compare. A full cache grows while its budget lasts, else is
// cleared and filled again; one at its own bound cleared too often for what
// it scans (thrashing) gives up, and the engine with it, for the rest of its
// input. One that the shared budget keeps below its bound never gives up: it
// is cleared at the size it has, so a thread is never sent to the per-record
// loop because other threads hold the budget.
// Besides, the NFA names pairs of byte sets of which every matching line
// holds one (required()), for the engine to skip lines by.
// Tested by tests/unit/block_engine_test.cpp (the DFA rows, and caches small
// enough to grow, to clear and to thrash) and
// tests/unit/block_engine_memory_test.cpp.
#pragma once

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "match/block/block_engine.h"
#include "match/block/byte_pair_finder.h"
#include "match/shape.h"

namespace trawl {

class TemplateNfa {
 public:
  using Word = std::uint64_t;
  // Elements and done bits of all templates together; a larger set would
  // make each state too large to keep many (the automaton declines it).
  static constexpr std::size_t MAX_POSITIONS = 1024;

  // None when the set can't be taken (more than 64 templates, too many
  // elements, a template not well formed) or there is no memory. One that
  // `answers` keeps a done bit for the one step that sets it, so that a
  // state says which templates matched at its byte (the scan gathers them
  // over the line) and what matched before is no part of it, and steps a
  // carriage return as the character it is (the scan drops one before a
  // line feed itself): the line's gathered set is then its record's answer.
  [[nodiscard]] static std::unique_ptr<const TemplateNfa> make(std::span<const TemplateShape> shapes,
                                                               bool fold_case, bool answers = false);

  [[nodiscard]] std::size_t words() const { return words_; }
  [[nodiscard]] std::size_t classes() const { return classes_; }
  [[nodiscard]] bool answers() const { return answers_; }
  // The class of a carriage return.
  [[nodiscard]] static constexpr std::size_t carriage_return_class() { return 1; }
  [[nodiscard]] const std::uint8_t* class_of() const { return class_of_; }
  [[nodiscard]] std::size_t line_feed_class() const { return class_of_[static_cast<unsigned char>('\n')]; }
  // Where every line starts: every template's first element, closed.
  [[nodiscard]] const Word* line_start() const { return line_start_.get(); }
  [[nodiscard]] TemplateBits anchored() const { return anchored_; }
  // Pairs of raw byte sets of which a line must hold one, a byte of the
  // first set right before one of the second, for any template to match in
  // it: for each template the rarest by their bytes, of two elements
  // outside closures one right after the other, or of one such element and
  // any byte; empty when some template has no element outside a closure.
  [[nodiscard]] std::span<const BytePair> required() const { return {required_.get(), required_count_}; }
  // Whether the scan must look at every line feed's step.
  [[nodiscard]] bool stops_at_lines() const { return answers_ || anchored_ != 0 || required_count_ != 0; }

  // The set a byte of class `cls` makes of `from`, into `to` (words() each).
  void step(const Word* from, std::size_t cls, Word* to) const;
  // The templates whose done bit `set` holds.
  [[nodiscard]] TemplateBits matched(const Word* set) const;

 private:
  TemplateNfa() = default;

  std::size_t words_ = 0;
  std::size_t classes_ = 0;
  std::uint8_t class_of_[256] = {};
  bool answers_ = false;
  std::unique_ptr<Word[]> accepts_;     // classes_ rows of words_: the elements that take the class
  std::unique_ptr<Word[]> repeated_;    // elements under a closure
  std::unique_ptr<Word[]> done_;        // each template's done bit
  std::unique_ptr<Word[]> kept_;        // the done bits a step keeps: all, or none where it answers
  std::unique_ptr<Word[]> starts_;      // the first elements of unanchored templates
  std::unique_ptr<Word[]> line_start_;  // every template's first element, closed
  std::unique_ptr<std::uint8_t[]> template_of_;  // for each position, its template
  TemplateBits anchored_ = 0;           // the BOL templates
  std::unique_ptr<BytePair[]> required_;
  std::size_t required_count_ = 0;
};

// One thread's states of an automaton. It starts small and, when full,
// grows by doubling up to its own bound while the engine's shared budget
// for growth, which every thread's cache draws from, lasts; then it is
// cleared instead. So one thread may take all its bound, and many threads
// together take little more than the shared budget (memory is touched only
// as states are made). A cache hands what it drew back when it goes, and
// never outlives the budget it draws from.
class DfaCache {
 public:
  using Word = TemplateNfa::Word;
  // Entries at or above this are not plain states.
  static constexpr std::uint32_t TAGGED = std::uint32_t{1} << 30;
  // A line feed's step where some template matched in the line: its
  // templates are line_matched() of the state it came from.
  static constexpr std::uint32_t MATCH = std::uint32_t{1} << 31;
  // A line feed's step where the scan looks at every line's end: a BOL
  // template is in the set (the line's length matters), or the scan goes
  // from line to line by the bytes a line must hold.
  static constexpr std::uint32_t LINE = std::uint32_t{1} << 30;
  // Not yet known; and the cache gave up.
  static constexpr std::uint32_t UNKNOWN = ~std::uint32_t{0};
  static constexpr std::uint32_t GAVE_UP = UNKNOWN - 1;
  // A step to the empty set: every template is anchored and none can match
  // in the rest of the line.
  static constexpr std::uint32_t DEAD = UNKNOWN - 2;
  // A carriage return's entry where the automaton answers: the scan drops
  // it before a line feed, and else takes the step kept in the row's
  // column carriage_return_step().
  static constexpr std::uint32_t CARRIAGE = UNKNOWN - 3;
  // Every line feed's step goes back to the line-start state, kept here.
  static constexpr std::uint32_t LINE_START = 0;
  // A clear after fewer bytes than this many per state scanned since the
  // last one is thrashing.
  static constexpr std::uint64_t BYTES_PER_STATE = 10;
  // What a cache takes before it grows.
  static constexpr std::size_t START_BYTES = 32 * 1024;

  // None when there is no memory. `bytes` bounds what it takes (it keeps at
  // least a few states whatever it is); it grows past START_BYTES only by
  // what it draws from `budget`.
  [[nodiscard]] static std::unique_ptr<DfaCache> make(const TemplateNfa& nfa, std::size_t bytes,
                                                      std::atomic<std::size_t>& budget);
  ~DfaCache();
  DfaCache(const DfaCache&) = delete;
  DfaCache& operator=(const DfaCache&) = delete;

  [[nodiscard]] const std::uint32_t* table() const { return table_.get(); }
  // Where the automaton answers, each row holds, past its byte classes, the
  // carriage return's step as a character, then the templates that matched
  // at the state's byte (matched_at()).
  [[nodiscard]] std::size_t carriage_return_step() const { return nfa_.classes(); }
  [[nodiscard]] static TemplateBits matched_at(const std::uint32_t* table, std::uint32_t state, std::size_t classes) {
    TemplateBits bits;
    std::memcpy(&bits, table + state + classes + 1, sizeof bits);
    return bits;
  }
  // The entry of state `state` (an offset) for byte class `cls`, made and
  // kept; GAVE_UP when the cache thrashes, which it then does until
  // start_again().
  // `scanned` counts the bytes the thread's scans went over, for that
  // judgement.
  [[nodiscard]] std::uint32_t transition(std::uint32_t state, std::size_t cls, std::uint64_t scanned);
  // Takes back a give-up: the states kept are still right, and the next
  // clear is not judged against the scans before this call.
  void start_again();
  // The templates a line feed's step from `state` found in the line.
  [[nodiscard]] TemplateBits line_matched(std::uint32_t state) const { return line_matched_[state / stride_]; }

 private:
  DfaCache(const TemplateNfa& nfa, std::size_t capacity, std::size_t limit, std::atomic<std::size_t>& budget);
  // Clears the cache to the line-start state alone.
  void clear();
  enum class Growth { GREW, AT_BOUND, REFUSED };
  // Doubles the states it may hold, when its bound and the budget allow;
  // else says which of them did not.
  [[nodiscard]] Growth grow();
  // Puts every state back into a hash of `slots_` slots.
  void rehash();
  // The state of `set`, added when new; UNKNOWN when the cache is full.
  [[nodiscard]] std::uint32_t intern(const Word* set);
  [[nodiscard]] std::size_t slot_of(const Word* set) const;
  [[nodiscard]] static std::size_t state_bytes(const TemplateNfa& nfa);
  // A row's entries: one per byte class, and where it answers three more.
  [[nodiscard]] static std::size_t row_entries(const TemplateNfa& nfa) {
    return nfa.classes() + (nfa.answers() ? 3 : 0);
  }

  const TemplateNfa& nfa_;
  const std::size_t stride_;     // entries in a row: the byte classes
  const std::size_t capacity_;   // states room is taken for
  std::size_t limit_;            // states it may hold now
  std::size_t slots_;            // of the hash in use, a power of two
  std::size_t states_ = 0;
  std::atomic<std::size_t>& budget_;
  std::size_t drawn_ = 0;        // from budget_
  std::unique_ptr<std::uint32_t[]> table_;        // capacity_ rows
  std::unique_ptr<Word[]> sets_;                  // each state's set
  std::unique_ptr<TemplateBits[]> line_matched_;  // each state's line feed step's templates
  std::unique_ptr<std::uint32_t[]> hash_;         // state numbers, or UNKNOWN
  std::unique_ptr<Word[]> work_;                  // a set being made
  std::uint64_t clears_ = 0;
  std::uint64_t scanned_at_clear_ = 0;
  bool gave_up_ = false;
};

}  // namespace trawl
