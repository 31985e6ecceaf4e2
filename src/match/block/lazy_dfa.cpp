#include "match/block/lazy_dfa.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <new>

#include "match/byte_frequency.h"
#include "match/elements.h"
#include "pattern/text.h"

namespace trawl {
namespace {

constexpr std::size_t WORD_BITS = 64;
constexpr std::size_t BYTES = 256;
constexpr std::size_t LINE_FEED_CLASS = 0;
constexpr std::size_t CARRIAGE_RETURN_CLASS = 1;
// Enough for the line-start state, a state scanned from and its step.
constexpr std::size_t FEWEST_STATES = 4;

template <typename T>
std::unique_ptr<T[]> zeroed(std::size_t n) {
  std::unique_ptr<T[]> array(new (std::nothrow) T[n]);
  if (array != nullptr) std::fill(array.get(), array.get() + n, T{});
  return array;
}

void set_bit(TemplateNfa::Word* bits, std::size_t at) {
  bits[at / WORD_BITS] |= TemplateNfa::Word{1} << (at % WORD_BITS);
}

bool has_bit(const TemplateNfa::Word* bits, std::size_t at) {
  return ((bits[at / WORD_BITS] >> (at % WORD_BITS)) & 1u) != 0;
}

// How often a byte stands in text, roughly; every line holds a line feed.
double weight(std::size_t b, bool fold_case) {
  return b == '\n' ? double{1 << 20} : commonness(static_cast<unsigned char>(b), fold_case);
}

// For each template, of its elements outside a closure (not its EOL), the
// pair of two in a row, or of one and any byte after it, whose bytes are
// rarest together, by their columns. False when some template has none.
bool required_pairs(std::span<const TemplateShape> shapes, const TemplateNfa::Word* columns, std::size_t words,
                    bool fold_case, BytePair* pairs) {
  double any_byte = 0;
  for (std::size_t b = 0; b < BYTES; ++b) any_byte += weight(b, fold_case);
  std::size_t at = 0;
  for (std::size_t t = 0; t < shapes.size(); ++t) {
    const Token* first = shapes[t].first->type == TokenType::BOL ? shapes[t].first->next : shapes[t].first;
    double best = -1;
    bool previous_fixed = false;  // the element before is outside a closure
    std::bitset<BYTES> previous;
    double previous_weight = 0;
    for_each_element(first, [&](const Token& element, bool repeated) {
      const bool fixed = !repeated && element.type != TokenType::EOL;
      std::bitset<BYTES> bytes;
      double sum = 0;
      for (std::size_t b = 0; b < BYTES; ++b) {
        if (!has_bit(columns + b * words, at)) continue;
        bytes.set(b);
        sum += weight(b, fold_case);
      }
      if (fixed) {
        if (best < 0 || sum * any_byte < best) {
          best = sum * any_byte;
          pairs[t] = {bytes, std::bitset<BYTES>().set()};
        }
        if (previous_fixed && previous_weight * sum < best) {
          best = previous_weight * sum;
          // A CR dropped before the record's line feed stands between.
          pairs[t] = {previous, bytes['\n'] ? std::bitset<BYTES>(bytes).set('\r') : bytes};
        }
      }
      previous_fixed = fixed;
      previous = bytes;
      previous_weight = sum;
      ++at;
    });
    ++at;  // the done bit
    if (best < 0) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<const TemplateNfa> TemplateNfa::make(std::span<const TemplateShape> shapes, bool fold_case,
                                                     bool answers) {
  if (shapes.empty() || shapes.size() > sizeof(TemplateBits) * CHAR_BIT) return nullptr;
  std::size_t positions = 0;
  for (const TemplateShape& shape : shapes) {
    if (!shape.well_formed) return nullptr;
    positions += shape.elements + 1;  // and its done bit
  }
  if (positions > MAX_POSITIONS) return nullptr;
  std::unique_ptr<TemplateNfa> nfa(new (std::nothrow) TemplateNfa);
  if (nfa == nullptr) return nullptr;
  const std::size_t words = positions / WORD_BITS + 1;
  nfa->words_ = words;
  nfa->answers_ = answers;
  // Each byte's column: the elements that take it.
  const auto columns = zeroed<Word>(BYTES * words);
  nfa->repeated_ = zeroed<Word>(words);
  nfa->done_ = zeroed<Word>(words);
  nfa->starts_ = zeroed<Word>(words);
  nfa->line_start_ = zeroed<Word>(words);
  nfa->template_of_ = zeroed<std::uint8_t>(positions);
  if (!columns || !nfa->repeated_ || !nfa->done_ || !nfa->starts_ || !nfa->line_start_ || !nfa->template_of_) {
    return nullptr;
  }

  std::size_t at = 0;
  for (std::size_t t = 0; t < shapes.size(); ++t) {
    const Token* first = shapes[t].first;
    const bool anchored = first->type == TokenType::BOL;
    if (anchored) {
      first = first->next;
      nfa->anchored_ |= TemplateBits{1} << t;
    } else {
      set_bit(nfa->starts_.get(), at);
    }
    set_bit(nfa->line_start_.get(), at);
    for_each_element(first, [&](const Token& element, bool repeated) {
      nfa->template_of_[at] = static_cast<std::uint8_t>(t);
      if (repeated) set_bit(nfa->repeated_.get(), at);
      // A zero byte ends the record's text: no element takes it. Folded, a
      // raw byte stands for the byte the record holds.
      for (std::size_t b = 1; b < BYTES; ++b) {
        const char raw = static_cast<char>(b);
        const char c = fold_case ? upcase_char(raw) : raw;
        const bool takes = element.type == TokenType::EOL ? c == '\n' : token_takes(element, c);
        if (takes) set_bit(columns.get() + b * words, at);
      }
      ++at;
    });
    nfa->template_of_[at] = static_cast<std::uint8_t>(t);
    set_bit(nfa->done_.get(), at);
    ++at;
  }
  close_repeats(nfa->line_start_.get(), nfa->repeated_.get(), words);
  nfa->kept_ = zeroed<Word>(words);
  if (nfa->kept_ == nullptr) return nullptr;
  if (!answers) std::copy(nfa->done_.get(), nfa->done_.get() + words, nfa->kept_.get());
  nfa->required_.reset(new (std::nothrow) BytePair[shapes.size()]);
  if (nfa->required_ == nullptr) return nullptr;
  // PERF: with every template anchored, a line's first bytes end its scan
  // already; looking for its pairs first only costs (1 to 2 per cent).
  const bool all_anchored = nfa->anchored_ == (~TemplateBits{0} >> (sizeof(TemplateBits) * CHAR_BIT - shapes.size()));
  if (!all_anchored && required_pairs(shapes, columns.get(), words, fold_case, nfa->required_.get())) {
    nfa->required_count_ = shapes.size();
  }

  // Bytes with one column share a class; a line feed and a carriage return
  // each have their own, whose steps differ from any other byte's.
  std::uint8_t representative[BYTES];
  representative[LINE_FEED_CLASS] = '\n';
  representative[CARRIAGE_RETURN_CLASS] = '\r';
  std::size_t classes = 2;
  const auto column = [&](std::size_t b) { return columns.get() + b * words; };
  for (std::size_t b = 0; b < BYTES; ++b) {
    if (b == '\n' || b == '\r') continue;
    std::size_t k = 2;
    while (k < classes && std::memcmp(column(b), column(representative[k]), words * sizeof(Word)) != 0) ++k;
    if (k == classes) representative[classes++] = static_cast<std::uint8_t>(b);
    nfa->class_of_[b] = static_cast<std::uint8_t>(k);
  }
  nfa->class_of_[static_cast<unsigned char>('\n')] = LINE_FEED_CLASS;
  nfa->class_of_[static_cast<unsigned char>('\r')] = CARRIAGE_RETURN_CLASS;
  nfa->classes_ = classes;
  nfa->accepts_ = zeroed<Word>(classes * words);
  if (nfa->accepts_ == nullptr) return nullptr;
  for (std::size_t k = 0; k < classes; ++k) {
    std::memcpy(nfa->accepts_.get() + k * words, column(representative[k]), words * sizeof(Word));
  }
  return nfa;
}

void TemplateNfa::step(const Word* from, std::size_t cls, Word* to) const {
  // Where it answers, the column past the byte classes is a carriage
  // return's step as a character.
  const bool carriage_return = cls == CARRIAGE_RETURN_CLASS || cls == classes_;
  const Word* const takes = accepts_.get() + (carriage_return ? CARRIAGE_RETURN_CLASS : cls) * words_;
  Word shifted_in = 0;
  for (std::size_t w = 0; w < words_; ++w) {
    const Word moved = from[w] & takes[w];
    const Word on = moved & ~repeated_[w];
    to[w] = (on << 1) | shifted_in | (moved & repeated_[w]) | (from[w] & kept_[w]) | starts_[w];
    shifted_in = on >> (WORD_BITS - 1);
  }
  close_repeats(to, repeated_.get(), words_);
  if (carriage_return && !answers_) {
    for (std::size_t w = 0; w < words_; ++w) to[w] |= from[w];
  }
}

TemplateBits TemplateNfa::matched(const Word* set) const {
  TemplateBits templates = 0;
  for (std::size_t w = 0; w < words_; ++w) {
    for (Word bits = set[w] & done_[w]; bits != 0; bits &= bits - 1) {
      templates |= TemplateBits{1} << template_of_[w * WORD_BITS + static_cast<std::size_t>(__builtin_ctzll(bits))];
    }
  }
  return templates;
}

DfaCache::DfaCache(const TemplateNfa& nfa, std::size_t capacity, std::size_t limit,
                   std::atomic<std::size_t>& budget)
    : nfa_(nfa),
      stride_(row_entries(nfa)),
      capacity_(capacity),
      limit_(limit),
      slots_(std::bit_ceil(2 * limit)),
      budget_(budget) {}

DfaCache::~DfaCache() { budget_.fetch_add(drawn_, std::memory_order_relaxed); }

std::size_t DfaCache::state_bytes(const TemplateNfa& nfa) {
  // Its row, its set, its line feed's templates, and two slots of the hash.
  return row_entries(nfa) * sizeof(std::uint32_t) + nfa.words() * sizeof(Word) + sizeof(TemplateBits) +
         2 * sizeof(std::uint32_t);
}

std::unique_ptr<DfaCache> DfaCache::make(const TemplateNfa& nfa, std::size_t bytes,
                                         std::atomic<std::size_t>& budget) {
  const std::size_t per_state = state_bytes(nfa);
  const auto states_in = [&](std::size_t room) {
    // Every entry of a plain state stays below TAGGED.
    return std::min(std::max(room / per_state, FEWEST_STATES), TAGGED / row_entries(nfa));
  };
  const std::size_t capacity = states_in(bytes);
  const std::size_t limit = std::min(capacity, states_in(START_BYTES));
  std::unique_ptr<DfaCache> cache(new (std::nothrow) DfaCache(nfa, capacity, limit, budget));
  if (cache == nullptr) return nullptr;
  // PERF: room is taken for the bound, but only the hash in use is written
  // before the scan; rows are touched as states are made, so a set that
  // needs few takes little memory.
  cache->table_.reset(new (std::nothrow) std::uint32_t[capacity * cache->stride_]);
  cache->sets_.reset(new (std::nothrow) Word[capacity * nfa.words()]);
  cache->line_matched_.reset(new (std::nothrow) TemplateBits[capacity]);
  cache->hash_.reset(new (std::nothrow) std::uint32_t[std::bit_ceil(2 * capacity)]);
  cache->work_.reset(new (std::nothrow) Word[nfa.words()]);
  if (!cache->table_ || !cache->sets_ || !cache->line_matched_ || !cache->hash_ || !cache->work_) return nullptr;
  cache->clear();
  return cache;
}

DfaCache::Growth DfaCache::grow() {
  if (limit_ == capacity_) return Growth::AT_BOUND;
  const std::size_t limit = std::min(capacity_, 2 * limit_);
  const std::size_t bytes = (limit - limit_) * state_bytes(nfa_);
  std::size_t left = budget_.load(std::memory_order_relaxed);
  do {
    if (left < bytes) return Growth::REFUSED;
  } while (!budget_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
  drawn_ += bytes;
  limit_ = limit;
  slots_ = std::bit_ceil(2 * limit);
  rehash();
  return Growth::GREW;
}

void DfaCache::rehash() {
  std::fill(hash_.get(), hash_.get() + slots_, UNKNOWN);
  for (std::size_t state = 0; state < states_; ++state) {
    std::size_t slot = slot_of(sets_.get() + state * nfa_.words());
    while (hash_[slot] != UNKNOWN) slot = (slot + 1) & (slots_ - 1);
    hash_[slot] = static_cast<std::uint32_t>(state);
  }
}

void DfaCache::clear() {
  states_ = 0;
  std::fill(hash_.get(), hash_.get() + slots_, UNKNOWN);
  [[maybe_unused]] const std::uint32_t start = intern(nfa_.line_start());
}

std::size_t DfaCache::slot_of(const Word* set) const {
  std::uint64_t h = 0;
  for (std::size_t w = 0; w < nfa_.words(); ++w) {
    h = (h ^ set[w]) * 0x9E3779B97F4A7C15u;
    h ^= h >> 29;
  }
  return static_cast<std::size_t>(h) & (slots_ - 1);
}

std::uint32_t DfaCache::intern(const Word* set) {
  const std::size_t words = nfa_.words();
  std::size_t slot = slot_of(set);
  for (; hash_[slot] != UNKNOWN; slot = (slot + 1) & (slots_ - 1)) {
    const std::size_t state = hash_[slot];
    if (std::memcmp(sets_.get() + state * words, set, words * sizeof(Word)) == 0) {
      return static_cast<std::uint32_t>(state * stride_);
    }
  }
  if (states_ == limit_) return UNKNOWN;
  const std::size_t state = states_++;
  std::memcpy(sets_.get() + state * words, set, words * sizeof(Word));
  std::uint32_t* const row = table_.get() + state * stride_;
  std::fill(row, row + stride_, UNKNOWN);
  if (nfa_.answers()) {
    row[TemplateNfa::carriage_return_class()] = CARRIAGE;
    const TemplateBits matched = nfa_.matched(set);
    std::memcpy(row + nfa_.classes() + 1, &matched, sizeof matched);
  }
  line_matched_[state] = 0;
  hash_[slot] = static_cast<std::uint32_t>(state);
  return static_cast<std::uint32_t>(state * stride_);
}

void DfaCache::start_again() {
  gave_up_ = false;
  clears_ = 0;
}

std::uint32_t DfaCache::transition(std::uint32_t state, std::size_t cls, std::uint64_t scanned) {
  if (gave_up_) return GAVE_UP;
  const std::size_t row = state / stride_;
  nfa_.step(sets_.get() + row * nfa_.words(), cls, work_.get());
  if (cls == nfa_.line_feed_class()) {
    const TemplateBits matched = nfa_.matched(work_.get());
    line_matched_[row] = matched;
    const std::uint32_t entry = LINE_START | (matched != 0 ? MATCH : 0) | (nfa_.stops_at_lines() ? LINE : 0);
    table_[state + cls] = entry;
    return entry;
  }
  if (std::all_of(work_.get(), work_.get() + nfa_.words(), [](Word w) { return w == 0; })) {
    table_[state + cls] = DEAD;
    return DEAD;
  }
  std::uint32_t next = intern(work_.get());
  if (next != UNKNOWN) {
    table_[state + cls] = next;
    return next;
  }
  const Growth growth = grow();
  if (growth == Growth::GREW) {
    next = intern(work_.get());
    table_[state + cls] = next;
    return next;
  }
  // Full. The row scanned from goes with the rest; the scan goes on from
  // the new state. Only a cache at its own bound is judged: one the budget
  // holds smaller than that keeps its size and is cleared, since even a
  // small cache cleared every few hundred bytes steps many times faster
  // than trying every template on every record (3.6 s against some 24 s on
  // 100 MB of a set of 64 whose states a 32 KiB cache holds a tenth of),
  // and giving up because other threads hold the budget made a search on
  // two threads five times slower than on one.
  if (growth == Growth::AT_BOUND && clears_ != 0 && scanned - scanned_at_clear_ < BYTES_PER_STATE * limit_) {
    gave_up_ = true;
    return GAVE_UP;
  }
  ++clears_;
  scanned_at_clear_ = scanned;
  clear();
  next = intern(work_.get());
  return next;
}

}  // namespace trawl
