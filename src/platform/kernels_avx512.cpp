// The probe-pair scan for processors with AVX-512's byte instructions (F and
// BW): 64 starts a vector, and compares that answer mask registers, so that
// a start's two probes and its 0x1A are tested in three compares, the
// second masked by the first, with no vector of compare results to fold
// down. The level's other kernels, and the probe pair's short steps, are
// AVX2's (kernels.cpp, kernels_generic.h), which every such processor has.
// Tested by tests/unit/kernels_test.cpp.
#include "platform/vector_type.h"

#if defined(TRAWL_X86_VECTORS)
#define TRAWL_KERNEL __attribute__((target("avx512f,avx512bw,avx2,bmi,bmi2,popcnt")))
#define TRAWL_AVX512 TRAWL_KERNEL
#include "platform/kernels_generic.h"

namespace trawl {

std::size_t avx512_find_probe_pair(const ProbePair& probes, const char* p, std::size_t n, std::size_t at);

namespace {

constexpr unsigned char TEXT_END_BYTE = 0x1A;

// The two probes, splatted once a call.
struct Probes {
  __m512i want[2];
  __m512i mask[2];
  __m512i text_end;
  __m512i lead_table;  // for the led scan's one lookup (led_scan)
  std::size_t first;
  std::size_t second;
  std::size_t lead;  // the offset of the rarer probe
  bool fold;
};

// The stops among the 64 starts from s whose loads `valid1` and `valid2`
// (of the first probe's bytes, and of the second's) lie inside.
template <bool FOLD>
TRAWL_AVX512 inline __mmask64 stops(const Probes& pr, const char* s, __mmask64 valid1, __mmask64 valid2) {
  __m512i v1 = _mm512_maskz_loadu_epi8(valid1, s + pr.first);
  __m512i v2 = _mm512_maskz_loadu_epi8(valid2, s + pr.second);
  const __mmask64 end = _mm512_mask_cmpeq_epi8_mask(valid1, v1, pr.text_end);
  if constexpr (FOLD) {
    v1 = _mm512_or_si512(v1, pr.mask[0]);
    v2 = _mm512_or_si512(v2, pr.mask[1]);
  }
  const __mmask64 fit = _mm512_mask_cmpeq_epi8_mask(valid2, v1, pr.want[0]);
  return _mm512_mask_cmpeq_epi8_mask(fit, v2, pr.want[1]) | end;
}

// The same where all 128 starts' loads lie inside: plain loads.
template <bool FOLD>
TRAWL_AVX512 inline __mmask64 whole_stops(const Probes& pr, const char* s) {
  __m512i v1 = _mm512_loadu_si512(s + pr.first);
  __m512i v2 = _mm512_loadu_si512(s + pr.second);
  const __mmask64 end = _mm512_cmpeq_epi8_mask(v1, pr.text_end);
  if constexpr (FOLD) {
    v1 = _mm512_or_si512(v1, pr.mask[0]);
    v2 = _mm512_or_si512(v2, pr.mask[1]);
  }
  return _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(v1, pr.want[0]), v2, pr.want[1]) | end;
}

// A superset of the stops among the 64 starts from s, from the rarer
// probe's byte alone and 0x1A at the first probe: where the lead is the
// first probe and fits the table, one lookup answers both (the byte looks
// itself up: see lead_table).
template <bool FOLD, bool LOOKUP>
TRAWL_AVX512 inline __mmask64 lead_stops(const Probes& pr, const char* s) {
  const __m512i v = _mm512_loadu_si512(s + pr.lead);
  if constexpr (LOOKUP) return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(pr.lead_table, v), v);
  const int rare = pr.lead == pr.first ? 0 : 1;
  const __mmask64 fit = FOLD ? _mm512_cmpeq_epi8_mask(_mm512_or_si512(v, pr.mask[rare]), pr.want[rare])
                             : _mm512_cmpeq_epi8_mask(v, pr.want[rare]);
  return _kor_mask64(fit, _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(s + pr.first), pr.text_end));
}

[[nodiscard]] inline std::size_t first_bit(__mmask64 bits) { return static_cast<std::size_t>(__builtin_ctzll(bits)); }

// The bits of the first `count` < 64 starts.
[[nodiscard]] inline __mmask64 first_starts(std::size_t count) { return (__mmask64{1} << count) - 1; }

// find_probe_pair (wide or led):
//   for each 128 starts whose loads lie inside:
//     led: a superset of the stops from the lead's loads; none: go on
//     the stops of each 64 (exact); the first
//   then 64 starts at a time with masked loads, each probe's bytes past n
//   not loaded and its starts not taken
// PERF: steps of 128 starts, one test of both halves, as the other levels'
// long steps; a stop is rare where the scan is chosen.
template <bool FOLD, int LEAD>
TRAWL_AVX512 inline __attribute__((always_inline)) std::size_t scan(const Probes& pr, const char* p, std::size_t n,
                                                                    std::size_t at) {
  for (; at + 128 + pr.second <= n; at += 128) {
    if constexpr (LEAD != 0) {
      if (__builtin_expect(
              _kortestz_mask64_u8(lead_stops<FOLD, LEAD == 2>(pr, p + at), lead_stops<FOLD, LEAD == 2>(pr, p + at + 64)),
              1)) {
        continue;
      }
    }
    const __mmask64 low = whole_stops<FOLD>(pr, p + at);
    const __mmask64 high = whole_stops<FOLD>(pr, p + at + 64);
    if (__builtin_expect((low | high) == 0, 1)) continue;
    return at + (low != 0 ? first_bit(low) : 64 + first_bit(high));
  }
  for (; at + pr.first < n; at += 64) {
    const std::size_t starts = n - pr.first - at;
    const __mmask64 valid1 = starts >= 64 ? ~__mmask64{0} : first_starts(starts);
    const std::size_t paired = at + pr.second < n ? n - pr.second - at : 0;
    const __mmask64 valid2 = paired >= 64 ? ~__mmask64{0} : first_starts(paired);
    if (const __mmask64 bits = stops<FOLD>(pr, p + at, valid1, valid2); bits != 0) return at + first_bit(bits);
  }
  return KERNEL_NONE;
}

// The led scans: a call of their own, their stops being rare. The table of
// the one lookup holds the lead's byte at its low nibble, 0x1A at 10, and at
// every other nibble a byte of another nibble, so that a byte looks itself
// up only where it is one of the two (a byte of the top bit set looks up 0);
// taken only where 0x1A's place is the lead's own probe.
TRAWL_AVX512 __attribute__((noinline)) std::size_t led_scan(Probes& pr, const ProbePair& probes, const char* p,
                                                            std::size_t n, std::size_t at) {
  const unsigned char lead_byte = probes.want[probes.rare];
  if (!pr.fold && pr.lead == pr.first && lead_byte < 0x80 && (lead_byte & 15) != 0x0A) {
    alignas(64) unsigned char table[64];
    for (unsigned i = 0; i < 64; ++i) table[i] = static_cast<unsigned char>((i & 15) ^ 1);
    for (unsigned q = 0; q < 4; ++q) {
      table[16 * q + (lead_byte & 15)] = lead_byte;
      table[16 * q + (TEXT_END_BYTE & 15)] = TEXT_END_BYTE;
    }
    pr.lead_table = _mm512_load_si512(table);
    return scan<false, 2>(pr, p, n, at);
  }
  return pr.fold ? scan<true, 1>(pr, p, n, at) : scan<false, 1>(pr, p, n, at);
}

}  // namespace

TRAWL_AVX512 std::size_t avx512_find_probe_pair(const ProbePair& probes, const char* p, std::size_t n,
                                                std::size_t at) {
  // PERF: where stops come every few bytes (neither wide nor led), AVX2's
  // short steps, inlined: 64 starts a vector and the set-up of each call
  // took 3-4% longer on `-vc e`.
  const bool fold = (probes.mask[0] | probes.mask[1]) != 0;
  if (!probes.wide && !probes.lead) {
    return fold ? probe_steps<vectors::Avx2, true, 64>(probes, p, n, at)
                : probe_steps<vectors::Avx2, false, 64>(probes, p, n, at);
  }
  Probes pr;
  for (int i = 0; i < 2; ++i) {
    pr.want[i] = _mm512_set1_epi8(static_cast<char>(probes.want[i]));
    pr.mask[i] = _mm512_set1_epi8(static_cast<char>(probes.mask[i]));
  }
  pr.text_end = _mm512_set1_epi8(static_cast<char>(TEXT_END_BYTE));
  pr.first = probes.first;
  pr.second = probes.second;
  pr.lead = probes.rare == 0 ? probes.first : probes.second;
  pr.fold = fold;
  if (!probes.lead) return pr.fold ? scan<true, 0>(pr, p, n, at) : scan<false, 0>(pr, p, n, at);
  return led_scan(pr, probes, p, n, at);
}

}  // namespace trawl
#endif
