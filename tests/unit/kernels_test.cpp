// Every vector kernel at every level this machine has, against a one-line
// oracle each. Seed texts are padded on both sides with a byte no kernel
// looks for, to every length up to past a step of 128, so that each mark
// meets every alignment, every vector tail and every step edge; the bytes
// past a text are marks of every kind, so that a kernel which reads past
// what it was given (where it may) still may not let them count. A seeded
// run of dense random texts puts marks close together.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/kernels.h"
#include "platform/vector_level.h"

namespace trawl {
namespace {

using namespace std::string_literals;

constexpr char FILLER = 'x';
constexpr std::size_t MOST_PAD = 140;
const std::size_t RIGHT_PADS[] = {0, 1, 2, 3, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 140};

const std::string SEEDS[] = {
    ""s,       "\n"s,       "\0"s,          "\x1A"s,      "q"s,          "qk"s,       "Qk"s,         "k"s,
    "q\nk"s,   "a\n\0\nb"s, "\0\n"s,        "\n\0"s,      "QqKk"s,       "q\x1A" "k"s, "\xE1\xE1"s,  "0a0"s,
    "k0q0"s,   "q\x1A\n"s,  "\r\n"s,        "\n\n\n\n"s,  "q0k\xE1\n"s,  "\x1A\n\0"s, "qqkk\0qk"s,
};

// A text in a buffer of its own, at a chosen distance from an aligned
// start, followed by marks of every kind.
class Placed {
 public:
  Placed(const std::string& text, std::size_t shift) : buffer_(shift, FILLER), size_(text.size()) {
    buffer_ += text;
    buffer_ += "\n\0\x1A" "qQkK0\xE1\n\0\x1A" "qQkK0\xE1\n\0\x1A" "qQkK0\xE1\n\0\x1A" "qQkK0\xE1\n\0\x1A"s;
    shift_ = shift;
  }
  [[nodiscard]] const char* data() const { return buffer_.data() + shift_; }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  std::string buffer_;
  std::size_t size_;
  std::size_t shift_ = 0;
};

// Every seed padded on both sides, and dense random texts; each with the
// starts worth trying.
struct Text {
  std::string bytes;
  std::vector<std::size_t> starts;
};

// Under the sanitizers, where a text costs some thirty times as much, every
// TRAWL_KERNEL_STRIDE-th (a number prime to the counts of pads, so that the
// texts kept still meet every left pad and every right one).
#ifndef TRAWL_KERNEL_STRIDE
#define TRAWL_KERNEL_STRIDE 1
#endif

std::vector<Text> texts() {
  std::vector<Text> all;
  std::size_t index = 0;
  for (const std::string& seed : SEEDS) {
    for (std::size_t left = 0; left <= MOST_PAD; ++left) {
      for (const std::size_t right : RIGHT_PADS) {
        if (index++ % TRAWL_KERNEL_STRIDE != 0) continue;
        Text t{std::string(left, FILLER) + seed + std::string(right, FILLER), {0, 1, left}};
        if (left > 0) t.starts.push_back(left - 1);
        all.push_back(std::move(t));
      }
    }
  }
  std::mt19937 random(20261231);
  static constexpr char BYTES[] = {'x', 'x', 'x', 'q', 'Q', 'k', 'K', '0', '\n', '\0', '\x1A', '\xE1', '\r'};
  for (int round = 0; round < 400; ++round) {
    Text t;
    const std::size_t size = random() % 300;
    for (std::size_t i = 0; i < size; ++i) t.bytes += BYTES[random() % std::size(BYTES)];
    for (std::size_t at = 0; at < size; at += 1 + random() % 40) t.starts.push_back(at);
    if (index++ % TRAWL_KERNEL_STRIDE == 0) all.push_back(std::move(t));
  }
  return all;
}

const std::vector<Text>& all_texts() {
  static const std::vector<Text> made = texts();
  return made;
}

// The texts at each level, placed at a shift that changes from text to text.
template <class Check>
void for_each_text(Check check) {
  std::size_t k = 0;
  for (const Text& text : all_texts()) {
    const Placed placed(text.bytes, k++ % 32);
    for (const VectorLevel level : vector_levels_here()) {
      const Kernels& kernels = kernels_for(level);
      ASSERT_EQ(kernels.level, level);
      check(kernels, placed, text);
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "at " << vector_level_name(level) << " on a text of " << text.bytes.size() << " bytes";
        return;
      }
    }
  }
}

std::size_t first_of(const char* p, std::size_t from, std::size_t n, bool (*is)(char)) {
  for (std::size_t i = from; i < n; ++i) {
    if (is(p[i])) return i;
  }
  return n;
}

TEST(KernelsTest, EveryLevelHereRuns) {
  ASSERT_FALSE(vector_levels_here().empty());
  EXPECT_EQ(vector_levels_here().front(), VectorLevel::SCALAR);
  EXPECT_EQ(vector_levels_here().back(), best_vector_level());
  for (const VectorLevel level : vector_levels_here()) {
    EXPECT_TRUE(vector_level_runs(level));
    EXPECT_EQ(vector_level_named(vector_level_name(level)), level);
  }
#if defined(__x86_64__)
  EXPECT_TRUE(vector_level_runs(VectorLevel::SSE2));
  EXPECT_FALSE(vector_level_runs(VectorLevel::NEON));
#endif
#if defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  EXPECT_TRUE(vector_level_runs(VectorLevel::NEON));
#endif
  EXPECT_FALSE(vector_level_named("sse4"));
}

TEST(KernelsTest, LineMarks) {
  for_each_text([](const Kernels& kernels, const Placed& text, const Text& t) {
    for (const std::size_t at : t.starts) {
      if (at > text.size()) continue;
      const std::size_t left = text.size() - at;
      for (const std::size_t n : {left < 128 ? left : 128, left < 40 ? left : 40, left < 17 ? left : 17}) {
        const char* p = text.data() + at;
        const std::size_t lf = first_of(p, 0, n, [](char c) { return c == '\n'; });
        const std::size_t zero = first_of(p, 0, lf, [](char c) { return c == '\0'; });
        const LineMarks marks = kernels.line_marks(p, n);
        ASSERT_EQ(marks.lf, lf) << "from " << at << ", " << n << " bytes";
        ASSERT_EQ(marks.zero, zero < lf ? zero : n) << "from " << at << ", " << n << " bytes";
      }
    }
  });
}

TEST(KernelsTest, FirstStop) {
  for_each_text([](const Kernels& kernels, const Placed& text, const Text& t) {
    for (const std::size_t at : t.starts) {
      if (at > text.size()) continue;
      const char* p = text.data() + at;
      const std::size_t n = text.size() - at;
      ASSERT_EQ(kernels.first_stop(p, n, false), first_of(p, 0, n, [](char c) { return c == '\0'; })) << at;
      ASSERT_EQ(kernels.first_stop(p, n, true), first_of(p, 0, n, [](char c) { return c == '\0' || c == '\x1A'; }))
          << at;
    }
  });
}

TEST(KernelsTest, LineFeedsToLongLine) {
  for_each_text([](const Kernels& kernels, const Placed& text, const Text& /*t*/) {
    const char* p = text.data();
    const std::size_t n = text.size();
    for (const std::size_t long_line : {std::size_t{64}, std::size_t{127}}) {
      LineFeedRun want{0, 0, n};
      for (std::size_t i = 0, line = 0; i < n; ++i) {
        if (p[i] != '\n') continue;
        if (i - line >= long_line) {
          want = {want.line_feeds, line, i};
          break;
        }
        ++want.line_feeds;
        line = i + 1;
        want.line = line;
      }
      const LineFeedRun got = kernels.line_feeds_to_long_line(p, n, long_line);
      ASSERT_EQ(got.line_feeds, want.line_feeds) << long_line;
      ASSERT_EQ(got.lf, want.lf) << long_line;
      if (want.lf < n) {
        ASSERT_EQ(got.line, want.line) << long_line;
      }
    }
  });
}

TEST(KernelsTest, BareLineEnds) {
  for_each_text([](const Kernels& kernels, const Placed& text, const Text& t) {
    for (const std::size_t at : t.starts) {
      if (at > text.size()) continue;
      const char* p = text.data() + at;
      const std::size_t n = text.size() - at;
      std::size_t want = 0;
      for (std::size_t i = 0, line = 0; i < n; ++i) {
        if (p[i] != '\n') continue;
        if (i == line || (i == line + 1 && p[line] == '\r')) ++want;
        line = i + 1;
      }
      ASSERT_EQ(kernels.bare_line_ends(p, n), want) << "from " << at;
    }
  });
}

TEST(KernelsTest, NextLineFeeds) {
  for_each_text([](const Kernels& kernels, const Placed& text, const Text& t) {
    const char* p = text.data();
    const std::size_t n = text.size();
    for (const std::size_t from : t.starts) {
      if (from > n) continue;
      std::vector<std::size_t> want;
      for (std::size_t i = from; i < n; ++i) {
        if (p[i] == '\n') want.push_back(i);
      }
      // Walked call by call, the answers name every line feed once, in order.
      std::vector<std::size_t> got;
      for (std::size_t at = from; at < n;) {
        const PositionBits lfs = kernels.next_line_feeds(p, n, at);
        ASSERT_GE(lfs.at, at);
        ASSERT_GT(lfs.end, at);
        for (std::uint64_t bits = lfs.bits; bits != 0; bits &= bits - 1) {
          got.push_back(lfs.at + static_cast<std::size_t>(__builtin_ctzll(bits)));
        }
        if (lfs.bits == 0) {
          ASSERT_EQ(lfs.end, n);
        }
        at = lfs.end;
      }
      ASSERT_EQ(got, want) << "from " << from;
    }
  });
}

TEST(KernelsTest, ProbePair) {
  struct Probes {
    std::size_t first, second;
    unsigned char want0, mask0, want1, mask1;
    int rare;
  };
  // Two bytes apart and at once, folded letters, one byte alone (a factor
  // of one), the rarer either one; probes nearly a step apart, and more
  // than a step, which the led scan leaves to the other; leads of each
  // test (two compares, a letter's cases, one lookup).
  const Probes cases[] = {
      {0, 1, 'q', 0, 'k', 0, 0},        {0, 1, 'q', 0, 'k', 0, 1},     {1, 3, 'q', 0x20, 'k', 0x20, 0},
      {1, 3, 'q', 0x20, 'k', 0x20, 1}, {0, 0, 'q', 0, 'q', 0, 0},     {0, 0, 'q', 0x20, 'q', 0x20, 0},
      {2, 2, '0', 0, '0', 0, 1},       {0, 5, 0xE1, 0, '0', 0, 0},  {3, 40, 'k', 0x20, '\n', 0, 1},
      {0, 2, '0', 0, 'q', 0x20, 1},    {0, 127, 'q', 0, 'k', 0, 1},   {1, 130, 'q', 0, 'k', 0, 1},
      {5, 70, 'Q', 0, 'k', 0x20, 1},
      // A lead whose low nibble is 0x1A's (left to the compares), and 0x1A
      // itself.
      {4, 9, '\n', 0, 'q', 0, 0},      {0, 2, 0x1A, 0, 'q', 0, 0},
  };
  for_each_text([&](const Kernels& kernels, const Placed& text, const Text& t) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (const Probes& c : cases) {
      // Steps of 128 and of 64, and the scan led by the rarer probe alone.
      for (const int mode : {0, 1, 2}) {
        const bool wide = mode != 1;
        ProbePair probes;
        probes.first = c.first;
        probes.second = c.second;
        probes.want[0] = c.want0;
        probes.mask[0] = c.mask0;
        probes.want[1] = c.want1;
        probes.mask[1] = c.mask1;
        probes.rare = c.rare;
        probes.wide = wide;
        probes.lead = mode == 2;
        for (const std::size_t at : t.starts) {
          std::size_t want = KERNEL_NONE;
          for (std::size_t s = at; s + c.first < n && want == KERNEL_NONE; ++s) {
            if (p[s + c.first] == 0x1A || (s + c.second < n && (p[s + c.first] | c.mask0) == c.want0 &&
                                           (p[s + c.second] | c.mask1) == c.want1)) {
              want = s;
            }
          }
          ASSERT_EQ(kernels.find_probe_pair(probes, text.data(), n, at), want)
              << "probes at " << c.first << " and " << c.second << (wide ? ", wide" : "") << (probes.lead ? ", led" : "") << ", from " << at;
        }
      }
    }
  });
}

// Nibble tables of byte sets, a bit for each byte's place among eight, and
// the run they are confirmed against: every byte but those of `not_in` at
// every element, and at `lf_element` only a line feed (or a CR before one).
struct Sets {
  NibbleSets sets;
  std::uint64_t accept[256] = {};
};

Sets sets_of(const std::vector<std::string>& bytes, const std::vector<std::size_t>& offsets, std::size_t span,
             const std::string& not_in = "", std::size_t lf_element = SIZE_MAX) {
  Sets out;
  NibbleSets& sets = out.sets;
  sets.count = bytes.size();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    sets.offset[i] = offsets[i];
    sets.max_offset = std::max(sets.max_offset, offsets[i]);
    for (std::size_t k = 0; k < bytes[i].size(); ++k) {
      const auto b = static_cast<unsigned char>(bytes[i][k]);
      const auto bit = static_cast<std::uint8_t>(1u << (k % 8));
      sets.low[i][b & 15] |= bit;
      sets.high[i][b >> 4] |= bit;
    }
  }
  for (std::size_t b = 0; b < 256; ++b) {
    if (not_in.find(static_cast<char>(b)) == std::string::npos) out.accept[b] = ~std::uint64_t{0};
  }
  if (lf_element < span) {
    for (std::size_t b = 0; b < 256; ++b) out.accept[b] &= ~(std::uint64_t{1} << lf_element);
    out.accept[static_cast<unsigned char>('\n')] |= std::uint64_t{1} << lf_element;
  }
  sets.run = ByteRun{out.accept, span, lf_element < span ? lf_element : span};
  return out;
}

bool in_set(const NibbleSets& sets, std::size_t i, char c) {
  const auto b = static_cast<unsigned char>(c);
  return (sets.low[i][b & 15] & sets.high[i][b >> 4]) != 0;
}

bool fits(const ByteRun& run, const char* p, std::size_t s) {
  for (std::size_t k = 0; k < run.span; ++k) {
    const auto b = static_cast<unsigned char>(p[s + k]);
    if (((run.accept[b] >> k) & 1) == 0 && !(k == run.lf_element && b == '\r' && p[s + k + 1] == '\n')) return false;
  }
  return true;
}

TEST(KernelsTest, InSets) {
  const Sets cases[] = {
      sets_of({"q"}, {0}, 1),
      sets_of({"qQ", "k"}, {0, 1}, 2),
      sets_of({"0\xE1", "\n\r", "kK"}, {1, 2, 4}, 5),
      sets_of({"qk0\n\x1A\xE1\r\0"s}, {3}, 4),  // more bytes than bits: the tables take a box
      sets_of({"x"}, {0}, 3, "\0q"),              // the filler, nearly everywhere; the run says no often
      sets_of({"x", "k"}, {0, 2}, 4, "", 3),       // a line feed at the end, or a CR before it
  };
  for_each_text([&](const Kernels& kernels, const Placed& text, const Text& t) {
    const char* p = text.data();
    const std::size_t n = text.size();
    for (const Sets& c : cases) {
      const NibbleSets& sets = c.sets;
      // The run's bytes, a CR's next byte included, lie inside the text.
      const std::size_t reach = std::max(sets.max_offset + 1, sets.run.span + 1);
      if (n < reach) continue;
      for (const std::size_t limit : {n - reach + 1, (n - reach + 1) / 2}) {
        for (const std::size_t from : t.starts) {
          std::size_t want = limit;
          for (std::size_t s = from; s < limit && want == limit; ++s) {
            bool all = true;
            for (std::size_t i = 0; i < sets.count; ++i) all = all && in_set(sets, i, p[s + sets.offset[i]]);
            if (all && fits(sets.run, p, s)) want = s;
          }
          ASSERT_EQ(kernels.find_in_sets(sets, p, n, from, limit), from < limit ? want : limit)
              << sets.count << " sets, from " << from << " to " << limit;
        }
      }
    }
  });
}

TEST(KernelsTest, BytePair) {
  const auto tables_of = [](const std::string& first, const std::string& second) {
    PairTables t;
    for (const char c : first) {
      t.first_low[static_cast<unsigned char>(c) & 15] |= 1;
      t.first_high[static_cast<unsigned char>(c) >> 4] |= 1;
    }
    for (const char c : second) {
      t.second_low[static_cast<unsigned char>(c) & 15] |= 1;
      t.second_high[static_cast<unsigned char>(c) >> 4] |= 1;
    }
    return t;
  };
  const PairTables cases[] = {tables_of("q", "k"), tables_of("qQ", "\n"), tables_of("\xE1", "\xE1"),
                              tables_of("k", "\0"s), tables_of("0", "x")};
  for_each_text([&](const Kernels& kernels, const Placed& text, const Text& t) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (const PairTables& tables : cases) {
      for (const std::size_t at : t.starts) {
        if (at > n) continue;
        std::size_t want = n;
        for (std::size_t s = at; s < n && want == n; ++s) {
          // The byte past the text is read: the pair's second byte may be it.
          if ((tables.first_low[p[s] & 15] & tables.first_high[p[s] >> 4] & tables.second_low[p[s + 1] & 15] &
               tables.second_high[p[s + 1] >> 4]) != 0) {
            want = s;
          }
        }
        ASSERT_EQ(kernels.find_byte_pair(tables, text.data(), n, at), want) << "from " << at;
      }
    }
  });
}

// Literals' buckets as the multi-literal scan makes them: literal i in
// bucket i % 8, a probe past a short literal taking every byte.
LiteralBuckets buckets_of(const std::vector<std::string>& literals, std::size_t count) {
  LiteralBuckets b;
  b.count = count;
  for (std::size_t i = 0; i < literals.size(); ++i) {
    const auto bit = static_cast<std::uint8_t>(1u << (i % 8));
    for (std::size_t k = 0; k < count; ++k) {
      if (k >= literals[i].size()) {
        for (std::size_t nib = 0; nib < 16; ++nib) {
          b.low[k][nib] |= bit;
          b.high[k][nib] |= bit;
        }
        continue;
      }
      const auto c = static_cast<unsigned char>(literals[i][k]);
      b.low[k][c & 15] |= bit;
      b.high[k][c >> 4] |= bit;
    }
  }
  return b;
}

TEST(KernelsTest, BucketStarts) {
  const LiteralBuckets cases[] = {
      buckets_of({"q"}, 1),
      buckets_of({"qk", "Qk", "kq"}, 2),
      buckets_of({"qqk", "0a0", "k"}, 3),                 // a short literal: its later probes take anything
      buckets_of({"\n\0"s, "\x1A\xE1"s, "\r\n"}, 2),        // marks and high bytes
      buckets_of({"xxx", "qkq", "kk0", "\xE1\xE1\xE1", "Qq", "QqK", "k0q", "0x0", "q\nk"}, 3),  // buckets shared
      buckets_of({"x"}, 3),                               // the filler: a candidate nearly everywhere
  };
  for_each_text([&](const Kernels& kernels, const Placed& text, const Text& t) {
    const char* p = text.data();
    const std::size_t n = text.size();
    for (const LiteralBuckets& b : cases) {
      const auto candidate = [&](std::size_t s) {
        std::uint8_t in = 0xFF;
        for (std::size_t k = 0; k < b.count && s + k < n; ++k) {
          const auto c = static_cast<unsigned char>(p[s + k]);
          in &= static_cast<std::uint8_t>(b.low[k][c & 15] & b.high[k][c >> 4]);
        }
        return in != 0;
      };
      for (const std::size_t from : t.starts) {
        if (from > n) continue;
        std::size_t first = from;
        while (first < n && !candidate(first)) ++first;
        const PositionBits got = kernels.find_bucket_starts(b, p, n, from);
        if (first == n) {
          ASSERT_EQ(got.at, n) << "from " << from;
          ASSERT_EQ(got.bits, 0u) << "from " << from;
          ASSERT_EQ(got.end, n) << "from " << from;
          continue;
        }
        // The answer starts at or before the first candidate, past none,
        // and its bits are exactly the candidates it spans.
        ASSERT_GE(got.at, from);
        ASSERT_LE(got.at, first) << "from " << from;
        ASSERT_GT(got.end, first) << "from " << from;
        ASSERT_LE(got.end, n);
        ASSERT_LE(got.end - got.at, 64u);
        for (std::size_t s = got.at; s < got.end; ++s) {
          ASSERT_EQ(((got.bits >> (s - got.at)) & 1) != 0, candidate(s)) << "start " << s << " from " << from;
        }
      }
    }
  });
}

}  // namespace
}  // namespace trawl
