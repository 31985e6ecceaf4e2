#include "match/literal_block_engine.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TRAWL_HAVE_AVX2_KERNEL 1
#endif

#include "match/byte_frequency.h"
#include "pattern/text.h"
#include "platform/record_reader.h"

namespace trawl {
namespace {

[[nodiscard]] constexpr bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// PERF: a scan for the rarest byte alone reads half as much as one for
// two, but stops at every place the byte is; once those stops come more
// often than one in STOP_SPACING bytes, the pair scan takes over, for the
// rest of the thread's searches.
struct LiteralScratch final : BlockScratch {
  bool single = true;
  // Stops of the single-byte scan, and the bytes it went over, since the
  // last judgement.
  std::uint64_t stops = 0;
  std::uint64_t stop_bytes = 0;
};

class LiteralBlockEngine final : public BlockEngine {
 public:
  LiteralBlockEngine(std::string factor, bool anchored, bool fold_case)
      : factor_(std::move(factor)), anchored_(anchored), fold_case_(fold_case) {
    // The two rarest bytes at distinct offsets, the first one before.
    const std::size_t n = factor_.size();
    std::size_t a = 0;
    for (std::size_t i = 1; i < n; ++i) {
      if (commonness(byte(i), fold_case_) < commonness(byte(a), fold_case_)) a = i;
    }
    std::size_t b = a;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == a) continue;
      if (b == a || commonness(byte(i), fold_case_) < commonness(byte(b), fold_case_)) b = i;
    }
    rarest_ = a;
    first_ = a < b ? a : b;
    second_ = a < b ? b : a;
    if (b == a) second_ = first_;
#if defined(TRAWL_HAVE_AVX2_KERNEL)
    avx2_ = __builtin_cpu_supports("avx2");
#endif
  }

  [[nodiscard]] std::unique_ptr<BlockScratch> make_scratch() const override {
    return std::unique_ptr<BlockScratch>(new (std::nothrow) LiteralScratch);
  }

  // A line is named only where the whole factor was compared.
  [[nodiscard]] bool named_exactly(const BlockScratch& /*scratch*/) const override { return true; }

  [[nodiscard]] std::size_t find(const char* data, std::size_t size, std::size_t from,
                                 BlockScratch& scratch) const override {
    auto& s = static_cast<LiteralScratch&>(scratch);
    const std::size_t n = factor_.size();
    std::size_t at = from;
    while (size - at >= n) {
      const std::size_t hit = s.single ? scan_single(data, size, at, s) : scan(data, size, at);
      if (s.single) judge_single(s);
      if (hit == NONE) return size;
      if (matches_at(data + hit) && (!anchored_ || starts_record(data, from, hit))) return hit;
      if (s.single) {
        ++s.stops;
        judge_single(s);
      }
      at = hit + 1;
    }
    return size;
  }

 private:
  static constexpr std::size_t NONE = SIZE_MAX;

  [[nodiscard]] unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(factor_[i]); }

  // A raw byte stands for the template's byte when it is that byte, or
  // under folding when it folds to it.
  [[nodiscard]] bool same(unsigned char raw, unsigned char want) const {
    return raw == want || (fold_case_ && static_cast<unsigned char>(upcase_char(static_cast<char>(raw))) == want);
  }

  [[nodiscard]] bool matches_at(const char* p) const {
    // PERF: factors are short, and a call to memcmp costs more than the
    // compare of a few bytes.
    if (!fold_case_) {
      if (factor_.size() > 16) return std::memcmp(p, factor_.data(), factor_.size()) == 0;
      for (std::size_t i = 0; i < factor_.size(); ++i) {
        if (p[i] != factor_[i]) return false;
      }
      return true;
    }
    for (std::size_t i = 0; i < factor_.size(); ++i) {
      if (!same(static_cast<unsigned char>(p[i]), byte(i))) return false;
    }
    return true;
  }

  // Whether a record may start at `at`, where a BOL matches; `from` is a
  // line start.
  [[nodiscard]] static bool starts_record(const char* data, std::size_t from, std::size_t at) {
    if (at == from || data[at - 1] == '\n') return true;
    const void* lf = memrchr(data + from, '\n', at - from);
    const std::size_t line = lf == nullptr ? from : static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
    return record_may_start(line, at);
  }

  static constexpr std::uint64_t STOP_SPACING = 256;
  static constexpr std::uint64_t STOPS_JUDGED_PER = 1 << 20;  // bytes scanned between judgements
  static void judge_single(LiteralScratch& s) {
    if (s.stop_bytes < STOPS_JUDGED_PER) return;
    if (s.stops * STOP_SPACING > s.stop_bytes) s.single = false;
    s.stops = 0;
    s.stop_bytes = 0;
  }

  // The first start position at or after `at` whose rarest byte fits and
  // whose factor ends within the stretch, or NONE.
  [[nodiscard]] std::size_t scan_single(const char* data, std::size_t size, std::size_t at,
                                        LiteralScratch& s) const {
    const std::size_t limit = size - factor_.size() + 1;
#if defined(TRAWL_HAVE_AVX2_KERNEL)
    if (avx2_ &&
        (fold_case_ ? scan_single_avx2<true>(data, size, at, s) : scan_single_avx2<false>(data, size, at, s))) {
      return at < limit ? at : NONE;
    }
#else
    (void)s;
#endif
    const unsigned char c = byte(rarest_);
    for (; at < limit; ++at) {
      if (same(static_cast<unsigned char>(data[at + rarest_]), c)) return at;
    }
    return NONE;
  }

#if defined(TRAWL_HAVE_AVX2_KERNEL)
  // As scan_avx2, for the rarest byte alone, 128 start positions a step.
  template <bool FOLD>
  __attribute__((target("avx2"))) bool scan_single_avx2(const char* data, std::size_t size, std::size_t& at,
                                                        LiteralScratch& s) const {
    const unsigned char c = byte(rarest_);
    const std::size_t limit = size - factor_.size() + 1;
    const std::size_t other = first_ == rarest_ ? second_ : first_;
    const unsigned char other_byte = byte(other);
    const std::size_t began = at;
    struct Count {
      const std::size_t& at;
      std::size_t began;
      std::uint64_t& scanned;
      ~Count() { scanned += at - began; }
    } count{at, began, s.stop_bytes};
    const bool letter = FOLD && is_upper(c);
    const __m256i want = _mm256_set1_epi8(static_cast<char>(letter ? c | 0x20 : c));
    const __m256i mask = _mm256_set1_epi8(static_cast<char>(letter ? 0x20 : 0));
    const auto fits = [&](std::size_t p) __attribute__((target("avx2"))) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + rarest_));
      if constexpr (FOLD) {
        return _mm256_cmpeq_epi8(_mm256_or_si256(v, mask), want);
      } else {
        return _mm256_cmpeq_epi8(v, want);
      }
    };
    for (; at + 128 + rarest_ <= size; at += 128) {
      const __m256i a = fits(at);
      const __m256i b = fits(at + 32);
      const __m256i c2 = fits(at + 64);
      const __m256i d = fits(at + 96);
      const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c2, d));
      if (_mm256_testz_si256(any, any)) continue;
      // The second probe byte is tested here, one candidate at a time, so
      // that a rarest byte which is not so rare costs a few instructions,
      // not a return to the caller.
      const __m256i parts[4] = {a, b, c2, d};
      for (std::size_t i = 0; i < 4; ++i) {
        auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(parts[i]));
        for (; bits != 0; bits &= bits - 1) {
          ++s.stops;
          const std::size_t start = at + 32 * i + static_cast<std::size_t>(__builtin_ctz(bits));
          if (start >= limit || same(static_cast<unsigned char>(data[start + other]), other_byte)) {
            at = start;
            return true;
          }
        }
      }
    }
    for (; at + 32 + rarest_ <= size; at += 32) {
      const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(fits(at)));
      if (bits != 0) {
        at += static_cast<std::size_t>(__builtin_ctz(bits));
        return true;
      }
    }
    return false;
  }
#endif

  // The first start position at or after `at` whose two probe bytes fit
  // and whose factor ends within the stretch, or NONE.
  [[nodiscard]] std::size_t scan(const char* data, std::size_t size, std::size_t at) const {
    const std::size_t limit = size - factor_.size() + 1;
#if defined(TRAWL_HAVE_AVX2_KERNEL)
    if (avx2_ && (fold_case_ ? scan_avx2<true>(data, size, at) : scan_avx2<false>(data, size, at))) {
      return at < limit ? at : NONE;
    }
#endif
    return scan_bytes(data, limit, at);
  }

#if defined(TRAWL_HAVE_AVX2_KERNEL)
  // True with `at` on the first fit, or false with `at` where it stopped:
  // 32 start positions a step while both loads stay inside the stretch.
  template <bool FOLD>
  __attribute__((target("avx2"))) bool scan_avx2(const char* data, std::size_t size, std::size_t& at) const {
    // Folding: a letter's two cases differ in bit 0x20 alone.
    const unsigned char c1 = byte(first_);
    const unsigned char c2 = byte(second_);
    const bool letter1 = fold_case_ && is_upper(c1);
    const bool letter2 = fold_case_ && is_upper(c2);
    const __m256i want1 = _mm256_set1_epi8(static_cast<char>(letter1 ? c1 | 0x20 : c1));
    const __m256i mask1 = _mm256_set1_epi8(static_cast<char>(letter1 ? 0x20 : 0));
    const __m256i want2 = _mm256_set1_epi8(static_cast<char>(letter2 ? c2 | 0x20 : c2));
    const __m256i mask2 = _mm256_set1_epi8(static_cast<char>(letter2 ? 0x20 : 0));
    const auto fits = [&](std::size_t p) __attribute__((target("avx2"))) {
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + first_));
      const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + second_));
      if constexpr (FOLD) {
        return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(v1, mask1), want1),
                                _mm256_cmpeq_epi8(_mm256_or_si256(v2, mask2), want2));
      } else {
        return _mm256_and_si256(_mm256_cmpeq_epi8(v1, want1), _mm256_cmpeq_epi8(v2, want2));
      }
    };
    // PERF: 64 positions a step, tested together, since fits are rare.
    for (; at + 64 + second_ <= size; at += 64) {
      const __m256i low = fits(at);
      const __m256i high = fits(at + 32);
      if (_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_or_si256(low, high))) continue;
      const auto low_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(low));
      const auto high_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(high));
      const std::uint64_t bits = low_bits | (std::uint64_t{high_bits} << 32);
      at += static_cast<std::size_t>(__builtin_ctzll(bits));
      return true;
    }
    for (; at + 32 + second_ <= size; at += 32) {
      const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(fits(at)));
      if (bits != 0) {
        at += static_cast<std::size_t>(__builtin_ctz(bits));
        return true;
      }
    }
    return false;
  }
#endif

  // The portable scan: memchr for the first probe byte (both cases under
  // folding), then the second.
  [[nodiscard]] std::size_t scan_bytes(const char* data, std::size_t limit, std::size_t at) const {
    const unsigned char c1 = byte(first_);
    const unsigned char c2 = byte(second_);
    for (; at < limit; ++at) {
      if (same(static_cast<unsigned char>(data[at + first_]), c1) &&
          same(static_cast<unsigned char>(data[at + second_]), c2))
        return at;
    }
    return NONE;
  }

  std::string factor_;
  bool anchored_;
  bool fold_case_;
  std::size_t rarest_ = 0;
  std::size_t first_ = 0;
  std::size_t second_ = 0;
  bool avx2_ = false;
};

}  // namespace

std::unique_ptr<const BlockEngine> make_literal_block_engine(const TemplateShape& shape, bool fold_case) {
  if (shape.factor.bytes.empty()) return nullptr;
  // A factor longer than a record can never match; the scan still only
  // names candidates, so any length is sound.
  return std::unique_ptr<const BlockEngine>(
      new (std::nothrow) LiteralBlockEngine(shape.factor.bytes, shape.factor.anchored, fold_case));
}

}  // namespace trawl
