#include "match/literal_block_engine.h"

#include <bit>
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
#include "platform/bytes.h"
#include "platform/record_reader.h"

namespace trawl {
namespace {

[[nodiscard]] constexpr bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// Nothing changes as the scan goes: the scratch is there for the seam.
struct LiteralScratch final : BlockScratch {};

// PERF: the scan compares both probe bytes in every vector, and stops at a
// start position only where both fit. A scan for the rarest byte alone,
// with the second tested at each stop, made a read and scan of 256 MiB of
// text take twice as long as this one, where that byte stood once in about
// 400: a stop is a mispredicted branch, while the second load of each step
// comes from the same lines as the first and costs next to nothing. The
// first probe's load holds every byte of the stretch in turn, so the one
// compare more that finds 0x1A there lets the reader hand over stretches it
// has not looked at for it.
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
    first_ = a < b ? a : b;
    second_ = a < b ? b : a;
    wide_steps_ = n > 2;
#if defined(TRAWL_HAVE_AVX2_KERNEL)
    avx2_ = __builtin_cpu_supports("avx2");
#endif
  }

  [[nodiscard]] std::unique_ptr<BlockScratch> make_scratch() const override {
    return std::unique_ptr<BlockScratch>(new (std::nothrow) LiteralScratch);
  }

  // A line is named only where the whole factor was compared, or where a
  // 0x1A stopped the scan, which the searcher sees for itself.
  [[nodiscard]] bool named_exactly(const BlockScratch& /*scratch*/) const override { return true; }

  [[nodiscard]] bool stops_at_text_end() const override { return true; }

  [[nodiscard]] std::size_t find(const char* data, std::size_t size, std::size_t from,
                                 BlockScratch& /*scratch*/) const override {
    // The bytes before the first probe's offset are in no load of the scan;
    // they are few, and a call would cost more than the look.
    const std::size_t head_end = size - from < first_ ? size : from + first_;
    for (std::size_t i = from; i < head_end; ++i) {
      if (data[i] == TEXT_END) return i;
    }
    // Start positions whose factor ends within the stretch.
    const std::size_t limit = size >= factor_.size() ? size - factor_.size() + 1 : 0;
    std::size_t at = from;
    for (;;) {
      const std::size_t hit = scan(data, size, at);
      if (hit == NONE) return size;
      if (data[hit + first_] == TEXT_END) return hit + first_;
      if (hit < limit && matches_at(data + hit) && (!anchored_ || starts_record(data, from, hit))) return hit;
      at = hit + 1;
    }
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
    return record_may_start(line_start_of(data, from, at), at);
  }

  // The first start position `s` at or after `at` where the two probe bytes
  // fit (the factor may run past the stretch) or byte s + first_ is 0x1A,
  // for every s with s + first_ < size; or NONE.
  [[nodiscard]] std::size_t scan(const char* data, std::size_t size, std::size_t at) const {
#if defined(TRAWL_HAVE_AVX2_KERNEL)
    if (avx2_) {
      const bool stopped = wide_steps_ ? (fold_case_ ? scan_avx2<true, 4>(data, size, at)
                                                     : scan_avx2<false, 4>(data, size, at))
                                       : (fold_case_ ? scan_avx2<true, 2>(data, size, at)
                                                     : scan_avx2<false, 2>(data, size, at));
      if (stopped) return at;
    }
#endif
    return scan_bytes(data, size, at);
  }

#if defined(TRAWL_HAVE_AVX2_KERNEL)
  // True with `at` on the first stop, or false with `at` where the vectors
  // ran out: 32 start positions a step while both loads stay inside the
  // stretch.
  template <bool FOLD, std::size_t VECTORS>
  __attribute__((target("avx2"))) bool scan_avx2(const char* data, std::size_t size, std::size_t& at) const {
    // Folding: a letter's two cases differ in bit 0x20 alone.
    const unsigned char c1 = byte(first_);
    const unsigned char c2 = byte(second_);
    const bool letter1 = FOLD && is_upper(c1);
    const bool letter2 = FOLD && is_upper(c2);
    const __m256i want1 = _mm256_set1_epi8(static_cast<char>(letter1 ? c1 | 0x20 : c1));
    const __m256i mask1 = _mm256_set1_epi8(static_cast<char>(letter1 ? 0x20 : 0));
    const __m256i want2 = _mm256_set1_epi8(static_cast<char>(letter2 ? c2 | 0x20 : c2));
    const __m256i mask2 = _mm256_set1_epi8(static_cast<char>(letter2 ? 0x20 : 0));
    const __m256i text_end = _mm256_set1_epi8(TEXT_END);
    const auto stops = [&](std::size_t p) __attribute__((target("avx2"))) {
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + first_));
      const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + second_));
      __m256i fit;
      if constexpr (FOLD) {
        fit = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(v1, mask1), want1),
                               _mm256_cmpeq_epi8(_mm256_or_si256(v2, mask2), want2));
      } else {
        fit = _mm256_and_si256(_mm256_cmpeq_epi8(v1, want1), _mm256_cmpeq_epi8(v2, want2));
      }
      return _mm256_or_si256(fit, _mm256_cmpeq_epi8(v1, text_end));
    };
    // VECTORS of 32 positions a step, tested together.
    const auto half = [&](const __m256i* pair) __attribute__((target("avx2"))) {
      return static_cast<std::uint32_t>(_mm256_movemask_epi8(pair[0])) |
             (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(pair[1]))} << 32);
    };
    for (; at + 32 * VECTORS + second_ <= size; at += 32 * VECTORS) {
      if constexpr (VECTORS == 4) {
        const __m256i parts[4] = {stops(at), stops(at + 32), stops(at + 64), stops(at + 96)};
        const __m256i any =
            _mm256_or_si256(_mm256_or_si256(parts[0], parts[1]), _mm256_or_si256(parts[2], parts[3]));
        if (_mm256_testz_si256(any, any)) continue;
        // No branch on which quarter stopped.
        const std::uint64_t low = half(parts);
        const std::uint64_t high = half(parts + 2);
        at += static_cast<std::size_t>(low != 0 ? std::countr_zero(low) : 64 + std::countr_zero(high));
      } else {
        const __m256i parts[2] = {stops(at), stops(at + 32)};
        const __m256i any = _mm256_or_si256(parts[0], parts[1]);
        if (_mm256_testz_si256(any, any)) continue;
        at += static_cast<std::size_t>(std::countr_zero(half(parts)));
      }
      return true;
    }
    for (; at + 32 + second_ <= size; at += 32) {
      if (const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(stops(at))); bits != 0) {
        at += static_cast<std::size_t>(__builtin_ctz(bits));
        return true;
      }
    }
    return false;
  }
#endif

  // The portable scan, and the vector scan's last few positions.
  [[nodiscard]] std::size_t scan_bytes(const char* data, std::size_t size, std::size_t at) const {
    const unsigned char c1 = byte(first_);
    const unsigned char c2 = byte(second_);
    for (; at + first_ < size; ++at) {
      const auto probe = static_cast<unsigned char>(data[at + first_]);
      if (probe == TEXT_END) return at;
      if (at + second_ < size && same(probe, c1) && same(static_cast<unsigned char>(data[at + second_]), c2)) {
        return at;
      }
    }
    return NONE;
  }

  std::string factor_;
  bool anchored_;
  bool fold_case_;
  std::size_t first_ = 0;
  std::size_t second_ = 0;
  bool avx2_ = false;
  // PERF: steps of 128 positions, not 64, where stops are rare: measured
  // some 3% faster on a rare word of six bytes, and 6% slower on one of
  // two common letters, whose stops come every few hundred bytes and end a
  // step that went further than it needed; a factor of one or two bytes
  // takes the short steps.
  bool wide_steps_ = true;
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
