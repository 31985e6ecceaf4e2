#include "match/class_block_engine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TRAWL_HAVE_AVX2_KERNEL 1
#endif

#include "match/class_run.h"
#include "platform/record_reader.h"

namespace trawl {
namespace {

struct ClassScratch final : BlockScratch {};

class ClassBlockEngine final : public BlockEngine {
 public:
  explicit ClassBlockEngine(const ClassRun& run) : run_(run) {
    for (std::size_t i = 0; i < run_.probe_count; ++i) {
      const std::size_t k = run_.probes[i];
      build_nibble_tables(k, low_[i], high_[i]);
      max_probe_ = std::max(max_probe_, k);
    }
#if defined(TRAWL_HAVE_AVX2_KERNEL)
    avx2_ = __builtin_cpu_supports("avx2");
#endif
  }

  [[nodiscard]] std::unique_ptr<BlockScratch> make_scratch() const override {
    return std::unique_ptr<BlockScratch>(new (std::nothrow) ClassScratch);
  }

  [[nodiscard]] std::size_t find(const char* data, std::size_t size, std::size_t from,
                                 BlockScratch& /*scratch*/) const override {
    if (size - from < run_.span) return size;
    const std::size_t limit = size - run_.span + 1;  // the first start whose run would not fit
    if (run_.anchored) {
#if defined(TRAWL_HAVE_AVX2_KERNEL)
      if (avx2_) return record_starts_avx2(data, size, from, limit);
#endif
      return find_at_record_starts(data, size, from, limit);
    }
    std::size_t at = from;
#if defined(TRAWL_HAVE_AVX2_KERNEL)
    if (avx2_) {
      std::size_t hit = size;
      switch (run_.probe_count) {
        case 1: hit = scan_avx2<1>(data, size, at, limit); break;
        case 2: hit = scan_avx2<2>(data, size, at, limit); break;
        default: hit = scan_avx2<3>(data, size, at, limit); break;
      }
      if (hit != NONE) return hit;
    }
#endif
    for (; at < limit; ++at) {
      if (probes_fit(data, at) && fits(data, at)) return at;
    }
    return size;
  }

 private:
  static constexpr std::size_t NONE = SIZE_MAX;

  [[nodiscard]] static unsigned char raw(const char* data, std::size_t at) {
    return static_cast<unsigned char>(data[at]);
  }

  // Whether the whole run stands at `at`, byte for byte as the records of
  // its line have it (a raw CR LF stands for the line feed it leaves).
  [[nodiscard]] bool fits(const char* data, std::size_t at) const {
    for (std::size_t k = 0; k < run_.span; ++k) {
      const unsigned char b = raw(data, at + k);
      if (((run_.accept[b] >> k) & 1) != 0) continue;
      // The CR is not the stretch's last byte, which is a line feed.
      if (k == run_.lf_element && b == '\r' && data[at + k + 1] == '\n') continue;
      return false;
    }
    return true;
  }

  [[nodiscard]] bool probes_fit(const char* data, std::size_t at) const {
    for (std::size_t i = 0; i < run_.probe_count; ++i) {
      const std::size_t k = run_.probes[i];
      if (((run_.scan[raw(data, at + k)] >> k) & 1) == 0) return false;
    }
    return true;
  }

  // A BOL run is tried at the start of each line, and inside a line longer
  // than a record where each further record starts (record_may_start).
  [[nodiscard]] std::size_t find_at_record_starts(const char* data, std::size_t size, std::size_t from,
                                                  std::size_t limit) const {
    for (std::size_t line = from; line < limit;) {
      const auto* lf = static_cast<const char*>(std::memchr(data + line, '\n', size - line));
      const auto end = static_cast<std::size_t>(lf - data);  // the stretch ends with a line feed
      for (std::size_t at = line; at <= end && at < limit; at += RECORD_CHARS) {
        if (fits(data, at)) return at;
      }
      line = end + 1;
    }
    return size;
  }

#if defined(TRAWL_HAVE_AVX2_KERNEL)
  // As find_at_record_starts, the line feeds found 64 bytes a step.
  // PERF: most lines are short, and a call to memchr for each costs more
  // than the line.
  __attribute__((target("avx2"))) std::size_t record_starts_avx2(const char* data, std::size_t size,
                                                                  std::size_t from, std::size_t limit) const {
    if (fits(data, from)) return from;
    std::size_t line = from;
    // The records after the first of the line that ends at the line feed
    // `end`, then the first of the next line.
    const auto after_line_feed = [&](std::size_t end) {
      for (std::size_t at = line + RECORD_CHARS; at <= end && at < limit; at += RECORD_CHARS) {
        if (fits(data, at)) return at;
      }
      line = end + 1;
      return line < limit && fits(data, line) ? line : NONE;
    };
    const __m256i lf = _mm256_set1_epi8('\n');
    std::size_t at = from;
    for (; at + 64 <= size && line < limit; at += 64) {
      const auto low = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at)), lf)));
      const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(
          _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 32)), lf)));
      for (std::uint64_t bits = low | (std::uint64_t{high} << 32); bits != 0; bits &= bits - 1) {
        const std::size_t hit = after_line_feed(at + static_cast<std::size_t>(__builtin_ctzll(bits)));
        if (hit != NONE) return hit;
      }
    }
    for (; at < size && line < limit; ++at) {
      if (data[at] != '\n') continue;
      const std::size_t hit = after_line_feed(at);
      if (hit != NONE) return hit;
    }
    return size;
  }
#endif

  // Shufti: byte b is in a set when low[b & 15] & high[b >> 4] is not zero.
  // The rows of the set (which low nibbles each high nibble takes) that are
  // alike share one bit of the eight; a set of more than eight kinds of row
  // merges each row with the one of the high nibble 8 away, which class
  // sets, looking at seven bits, mostly have the same, and so tests a
  // superset: the exact check decides.
  void build_nibble_tables(std::size_t k, std::uint8_t (&low)[16], std::uint8_t (&high)[16]) const {
    std::uint16_t rows[16] = {};
    for (unsigned b = 0; b < 256; ++b) {
      if (((run_.scan[b] >> k) & 1) != 0) rows[b >> 4] = static_cast<std::uint16_t>(rows[b >> 4] | (1u << (b & 15)));
    }
    std::uint16_t kinds[16] = {};
    std::size_t kind_count = 0;
    const auto count_kinds = [&] {
      kind_count = 0;
      for (const std::uint16_t row : rows) {
        if (row != 0 && std::find(kinds, kinds + kind_count, row) == kinds + kind_count) kinds[kind_count++] = row;
      }
    };
    count_kinds();
    if (kind_count > 8) {
      for (std::size_t h = 0; h < 8; ++h) rows[h] = rows[h + 8] = static_cast<std::uint16_t>(rows[h] | rows[h + 8]);
      count_kinds();
    }
    for (std::size_t i = 0; i < 16; ++i) low[i] = high[i] = 0;
    for (std::size_t kind = 0; kind < kind_count; ++kind) {
      const auto bit = static_cast<std::uint8_t>(1u << kind);
      for (std::size_t h = 0; h < 16; ++h) {
        if (rows[h] == kinds[kind]) high[h] = static_cast<std::uint8_t>(high[h] | bit);
      }
      for (std::size_t l = 0; l < 16; ++l) {
        if (((kinds[kind] >> l) & 1) != 0) low[l] = static_cast<std::uint8_t>(low[l] | bit);
      }
    }
  }

#if defined(TRAWL_HAVE_AVX2_KERNEL)
  // The first start at or after `at` where the run fits, or NONE with `at`
  // where the vector part stopped: 64 starts a step while every probe's
  // loads stay inside the stretch. Each start that every probe lets through
  // is checked whole here, so that a probe set which is not so rare costs a
  // few instructions, not a return to the caller.
  template <std::size_t N>
  __attribute__((target("avx2"))) std::size_t scan_avx2(const char* data, std::size_t size, std::size_t& at,
                                                        std::size_t limit) const {
    __m256i low[N];
    __m256i high[N];
    std::size_t offset[N];
    for (std::size_t i = 0; i < N; ++i) {
      low[i] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low_[i])));
      high[i] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high_[i])));
      offset[i] = run_.probes[i];
    }
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    // Bit i set: start p + i is outside some probe's set.
    const auto misses = [&](std::size_t p) __attribute__((target("avx2"))) {
      __m256i out = zero;
      for (std::size_t i = 0; i < N; ++i) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + offset[i]));
        const __m256i lo = _mm256_shuffle_epi8(low[i], _mm256_and_si256(v, nibble));
        const __m256i hi = _mm256_shuffle_epi8(high[i], _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        out = _mm256_or_si256(out, _mm256_cmpeq_epi8(_mm256_and_si256(lo, hi), zero));
      }
      return static_cast<std::uint32_t>(_mm256_movemask_epi8(out));
    };
    for (; at + 64 + max_probe_ <= size && at < limit; at += 64) {
      std::uint64_t bits = ~(misses(at) | (std::uint64_t{misses(at + 32)} << 32));
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t start = at + static_cast<std::size_t>(__builtin_ctzll(bits));
        if (start >= limit) return size;
        if (fits(data, start)) return start;
      }
    }
    return NONE;
  }
#endif

  ClassRun run_;
  std::uint8_t low_[MAX_PROBES][16] = {};
  std::uint8_t high_[MAX_PROBES][16] = {};
  std::size_t max_probe_ = 0;
  bool avx2_ = false;
};

}  // namespace

std::optional<ClassEngineShares> class_engine_shares(const TemplateShape& shape, bool fold_case) {
  ClassRun run;
  if (!best_class_run(shape, fold_case, run)) return std::nullopt;
  return ClassEngineShares{run.stop_share, run.named_share};
}

std::unique_ptr<const BlockEngine> make_class_block_engine(const TemplateShape& shape, bool fold_case) {
  ClassRun run;
  if (!best_class_run(shape, fold_case, run)) return nullptr;
  return std::unique_ptr<const BlockEngine>(new (std::nothrow) ClassBlockEngine(run));
}

}  // namespace trawl
