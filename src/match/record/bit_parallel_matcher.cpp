/*
 * Turns a template's elements into bit masks once, then runs each record through them a byte at a
 * time. build fills the table of elements that accept each byte and the masks for repeats, start,
 * end and EOL. Matching only reads these, so its changing state sits in registers or in the
 * scratch. Both loops keep one order per byte: add the start bits unless anchored, test for a
 * match, move, then close over the repeats.
 */
#include "match/record/bit_parallel_matcher.h"

#include <cstring>

#include "match/byte_frequency.h"
#include "match/elements.h"

namespace trawl {

std::optional<BitParallelMatcher> BitParallelMatcher::build(const TemplateShape& shape) {
  if (!shape.well_formed || shape.elements == 0 || shape.elements > BIT_PARALLEL_ELEMENTS) return std::nullopt;
  const Token* token = shape.first;
  const bool anchored = token->type == TokenType::BOL;
  if (anchored) token = token->next;
  const std::size_t count = shape.elements;

  BitParallelMatcher m;
  m.anchored_ = anchored;
  // The end bit needs room too: 63 elements fit one word, 64 take two.
  m.words_ = count / WORD_BITS + 1;
  const std::size_t words = m.words_;
  m.accepts_.assign(BYTES * words, 0);
  m.repeated_.assign(words, 0);
  m.start_.assign(words, 0);
  m.done_.assign(words, 0);
  m.eol_.assign(words, 0);
  const auto set = [](std::vector<Word>& bits, std::size_t at) { bits[at / WORD_BITS] |= Word{1} << (at % WORD_BITS); };
  int best_commonness = 0;
  std::size_t at = 0;
  for_each_element(token, [&](const Token& element, bool repeated) {
    if (element.type == TokenType::EOL) {
      set(m.eol_, at++);
      m.has_eol_ = true;
      return;
    }
    if (repeated) set(m.repeated_, at);
    // Rows go by byte, so one record byte reads adjacent words: with two words a row, element 70
    // on byte 97 is bit 6 of word 195.
    const auto accept = [&](std::size_t c) { m.accepts_[c * words + at / WORD_BITS] |= Word{1} << (at % WORD_BITS); };
    // PERF: a LITCHAR takes its one byte; asking every byte would cost a
    // long template of them a pass over the whole table each.
    if (element.type == TokenType::LITCHAR) {
      accept(static_cast<unsigned char>(element.lchar));
    } else {
      for (std::size_t c = 0; c < BYTES; ++c) {
        if (token_takes(element, static_cast<char>(c))) accept(c);
      }
    }
    // A repeated element may match zero times, so its byte can't be required. Of the others the
    // least common is kept, the earlier on a tie.
    if (!repeated && element.type == TokenType::LITCHAR) {
      const char c = static_cast<char>(element.lchar);
      // The records may be folded, where a capital stands for both cases.
      const int common = commonness(static_cast<unsigned char>(c), true);
      if (!m.has_required_ || common < best_commonness) {
        m.has_required_ = true;
        m.required_ = c;
        best_commonness = common;
      }
    }
    ++at;
  });
  set(m.done_, count);
  m.start_[0] = 1;
  // Needs repeated_ and words_ already set. With elements 0 and 1 repeated and 2 not, bit 0 alone
  // becomes 0b111.
  m.close(m.start_.data());
  return m;
}

void BitParallelMatcher::close(Word* state) const { close_repeats(state, repeated_.data(), words_); }

// PERF: the common case, a template of fewer than 64 elements, in registers.
bool BitParallelMatcher::match_one_word(std::string_view record) const {
  const Word start = start_[0];
  const Word done = done_[0];
  const Word eol = eol_[0];
  const Word repeated = repeated_[0];
  Word state = anchored_ ? start : 0;
  for (const char c : record) {
    if (!anchored_) state |= start;
    // Tested before the byte is taken: EOL has no bit in accepts_, so the move below drops it.
    if ((state & done) != 0 || ((state & eol) != 0 && c == '\n')) return true;
    const Word moved = state & accepts_[static_cast<unsigned char>(c)];
    state = ((moved & ~repeated) << 1) | (moved & repeated);
    // With repeats 0b0110 and bit 1 live, 0b0010 + 0b0110 = 0b1000, and the xor gives 0b1110: bits
    // 2 and 3 go live too.
    state |= ((state & repeated) + repeated) ^ repeated;
    if (state == 0 && anchored_) return false;
  }
  // A match that took the last byte shows only here; a live EOL doesn't count, as no line feed
  // follows.
  return (state & done) != 0;
}

bool BitParallelMatcher::match_words(std::string_view record, MatchScratch& scratch) const {
  const std::size_t words = words_;
  scratch.reserve_live(words);
  // Taken after reserve_live, which may move the storage.
  Word* const state = scratch.live_.data();
  Word* const moved = state + words;
  for (std::size_t w = 0; w < words; ++w) state[w] = anchored_ ? start_[w] : 0;
  const auto any = [words](const Word* a, const Word* b) {
    for (std::size_t w = 0; w < words; ++w) {
      if ((a[w] & b[w]) != 0) return true;
    }
    return false;
  };
  for (const char c : record) {
    if (!anchored_) {
      for (std::size_t w = 0; w < words; ++w) state[w] |= start_[w];
    }
    if (any(state, done_.data()) || (has_eol_ && c == '\n' && any(state, eol_.data()))) return true;
    const Word* const takes_c = accepts_.data() + static_cast<unsigned char>(c) * words;
    Word live = 0;
    for (std::size_t w = 0; w < words; ++w) moved[w] = state[w] & takes_c[w];
    // Elements that took the byte move on one, carrying across words; a
    // repeated one stays where it is.
    Word shifted_in = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const Word step = moved[w] & ~repeated_[w];
      state[w] = (step << 1) | shifted_in | (moved[w] & repeated_[w]);
      shifted_in = step >> (WORD_BITS - 1);
    }
    close(state);
    for (std::size_t w = 0; w < words; ++w) live |= state[w];
    // Anchored, no start bits are added again, so an empty state stays empty.
    if (live == 0 && anchored_) return false;
  }
  return any(state, done_.data());
}

}  // namespace trawl
