// Deterministic English-like text for the benchmarks: the same seed always
// gives the same bytes, on every machine, so timings of different runs and of
// different programs are taken over identical input.
// Lines are words drawn with a Zipf-like weight from a fixed vocabulary, the
// first one capitalised, ended by a full stop. In the `text` and `crlf` kinds
// no line is longer than SHORT_LINE_MAX characters before its line end, so a
// line is one record and every program sees the same lines. The `long` kind
// makes lines of LONG_LINE_MIN to LONG_LINE_MAX characters, which the record
// split cuts into pieces. One line in RARE_LINE_PERIOD (on average) carries
// RARE_WORD, the needle of the few-matches searches.
// Used by bench/make_corpus.cpp and the micro-benchmarks.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trawl::bench {

inline constexpr std::string_view RARE_WORD = "quokka";
inline constexpr std::uint64_t RARE_LINE_PERIOD = 50000;
inline constexpr std::size_t SHORT_LINE_MIN = 8;
inline constexpr std::size_t SHORT_LINE_MAX = 120;
inline constexpr std::size_t LONG_LINE_MIN = 200;
inline constexpr std::size_t LONG_LINE_MAX = 4000;
inline constexpr std::size_t ZIPF_OFFSET = 8;

enum class LineKind { TEXT, CRLF, LONG };

// splitmix64: tiny, fast, and good enough for picking words.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  [[nodiscard]] std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [0, bound).
  [[nodiscard]] std::uint64_t below(std::uint64_t bound) { return next() % bound; }

 private:
  std::uint64_t state_;
};

// Most frequent first; the weight of the word of rank r is 1 / (r + ZIPF_OFFSET),
// which gives "the" about the share it has in English prose.
inline constexpr auto VOCABULARY = std::to_array<std::string_view>({
    "the", "of", "and", "to", "a", "in", "is", "it", "you", "that", "he", "was", "for", "on", "are",
    "with", "as", "his", "they", "be", "at", "one", "have", "this", "from", "or", "had", "by", "not",
    "word", "but", "what", "some", "we", "can", "out", "other", "were", "all", "there", "when", "up",
    "use", "your", "how", "said", "an", "each", "she", "which", "do", "their", "time", "if", "will",
    "way", "about", "many", "then", "them", "write", "would", "like", "so", "these", "her", "long",
    "make", "thing", "see", "him", "two", "has", "look", "more", "day", "could", "go", "come", "did",
    "number", "sound", "no", "most", "people", "my", "over", "know", "water", "than", "call", "first",
    "who", "may", "down", "side", "been", "now", "find", "any", "new", "work", "part", "take", "get",
    "place", "made", "live", "where", "after", "back", "little", "only", "round", "man", "year",
    "came", "show", "every", "good", "me", "give", "our", "under", "name", "very", "through", "just",
    "form", "sentence", "great", "think", "say", "help", "low", "line", "differ", "turn", "cause",
    "much", "mean", "before", "move", "right", "boy", "old", "too", "same", "tell", "does", "set",
    "three", "want", "air", "well", "also", "play", "small", "end", "put", "home", "read", "hand",
    "port"});

// Words ending in "ing", mixed in so that "[a-z]*ing" has something to find.
inline constexpr auto ING_WORDS = std::to_array<std::string_view>({
    "nothing", "something", "morning", "evening", "being", "going", "during", "making", "looking",
    "king", "ring", "string"});

// Builds lines of one kind from one seed.
class LineMaker {
 public:
  LineMaker(LineKind kind, std::uint64_t seed) : kind_(kind), random_(seed) {
    double total = 0;
    for (std::size_t r = 0; r < VOCABULARY.size(); ++r) {
      total += 1.0 / static_cast<double>(r + ZIPF_OFFSET);
      cumulative_[r] = total;
    }
    for (double& c : cumulative_) c /= total;
  }

  // Appends one line, its line end included, to `out`.
  void append_line(std::string& out) {
    const bool long_line = kind_ == LineKind::LONG;
    const std::size_t lo = long_line ? LONG_LINE_MIN : SHORT_LINE_MIN;
    const std::size_t hi = long_line ? LONG_LINE_MAX : SHORT_LINE_MAX;
    const std::size_t target = lo + random_.below(hi - lo + 1);
    const bool rare = random_.below(RARE_LINE_PERIOD) == 0;
    const std::size_t start = out.size();
    bool first = true;
    for (;;) {
      std::string_view word = pick_word();
      if (rare && !first && random_.below(4) == 0) word = RARE_WORD;
      std::size_t extra = word.size() + (first ? 0 : 1) + 1;  // blank and full stop
      if (!first && out.size() - start + extra > target) break;
      if (!first) out += random_.below(12) == 0 ? ", " : " ";
      const std::size_t at = out.size();
      out += word;
      if (first && out[at] >= 'a' && out[at] <= 'z') out[at] = static_cast<char>(out[at] - ('a' - 'A'));
      first = false;
      if (out.size() - start + 2 >= target) break;
    }
    if (rare && out.find(RARE_WORD, start) == std::string::npos) {
      // Keep the rare lines as frequent as promised, and still short.
      out.resize(start + std::min(out.size() - start, hi - RARE_WORD.size() - 2));
      out += ' ';
      out += RARE_WORD;
    }
    // Cut at the last word that fits, so that no line exceeds `hi`.
    if (out.size() - start > hi - 1) out.resize(start + hi - 1);
    out += '.';
    if (kind_ == LineKind::CRLF) out += '\r';
    out += '\n';
  }

  // Appends whole lines until `out` holds at least `bytes` bytes.
  void fill(std::string& out, std::size_t bytes) {
    while (out.size() < bytes) append_line(out);
  }

 private:
  std::string_view pick_word() {
    if (random_.below(20) == 0) return ING_WORDS[random_.below(ING_WORDS.size())];
    if (random_.below(50) == 0) return digits();
    const double u = static_cast<double>(random_.next() >> 11) * 0x1.0p-53;
    std::size_t lo = 0;
    std::size_t hi = cumulative_.size() - 1;
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (cumulative_[mid] < u) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return VOCABULARY[lo];
  }
  std::string_view digits() {
    const std::uint64_t n = 1 + random_.below(99999);
    std::size_t i = number_.size();
    for (std::uint64_t v = n; v != 0; v /= 10) number_[--i] = static_cast<char>('0' + v % 10);
    return {number_.data() + i, number_.size() - i};
  }

  LineKind kind_;
  Random random_;
  std::array<double, VOCABULARY.size()> cumulative_{};
  std::array<char, 8> number_{};
};

}  // namespace trawl::bench
