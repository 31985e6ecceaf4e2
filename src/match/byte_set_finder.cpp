#include "match/byte_set_finder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TRAWL_HAVE_AVX2_KERNEL 1
#endif

namespace trawl {
namespace {

constexpr std::size_t GROUPS = 8;

#if defined(TRAWL_HAVE_AVX2_KERNEL)
// Bit i set where byte i of 64 from `p` may be in the set.
__attribute__((target("avx2"))) std::uint64_t candidates(const char* p, __m256i low, __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  const auto half = [&](const char* q) __attribute__((target("avx2"))) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i lo = _mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble));
    const __m256i hi = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    // Bytes outside every group of both: not in the set.
    const __m256i outside = _mm256_cmpeq_epi8(_mm256_and_si256(lo, hi), zero);
    return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(outside));
  };
  return half(p) | (std::uint64_t{half(p + 32)} << 32);
}

// True with `at` on the first candidate, or false with `at` where fewer
// than 64 bytes are left.
__attribute__((target("avx2"))) bool find_avx2(const char* data, std::size_t size, std::size_t& at,
                                               const std::uint8_t* low_table, const std::uint8_t* high_table) {
  const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(low_table));
  const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(high_table));
  for (; at + 64 <= size; at += 64) {
    const std::uint64_t bits = candidates(data + at, low, high);
    if (bits != 0) {
      at += static_cast<std::size_t>(__builtin_ctzll(bits));
      return true;
    }
  }
  return false;
}
#endif

}  // namespace

ByteSetFinder::ByteSetFinder(const std::bitset<256>& members) : members_(members) {
  // The low nibbles of each high nibble's bytes; high nibbles with the same
  // ones share a group.
  std::uint16_t lows[16] = {};
  for (std::size_t b = 0; b < 256; ++b) {
    if (members[b]) lows[b >> 4] = static_cast<std::uint16_t>(lows[b >> 4] | (1u << (b & 15)));
  }
  std::uint16_t group_lows[GROUPS] = {};
  std::size_t groups = 0;
  for (std::size_t h = 0; h < 16; ++h) {
    if (lows[h] == 0) continue;
    std::size_t g = 0;
    while (g < groups && group_lows[g] != lows[h]) ++g;
    if (g == groups) {
      if (groups < GROUPS) {
        ++groups;
      } else {
        g = GROUPS - 1;  // the last group stands for every one past it
      }
    }
    group_lows[g] = static_cast<std::uint16_t>(group_lows[g] | lows[h]);
    high_[h] = static_cast<std::uint8_t>(high_[h] | (1u << g));
  }
  for (std::size_t g = 0; g < groups; ++g) {
    for (std::size_t l = 0; l < 16; ++l) {
      if ((group_lows[g] >> l) & 1u) low_[l] = static_cast<std::uint8_t>(low_[l] | (1u << g));
    }
  }
  for (std::size_t i = 0; i < 16; ++i) {
    low_[i + 16] = low_[i];
    high_[i + 16] = high_[i];
  }
#if defined(TRAWL_HAVE_AVX2_KERNEL)
  avx2_ = __builtin_cpu_supports("avx2");
#endif
}

std::size_t ByteSetFinder::find(const char* data, std::size_t size, std::size_t at) const {
#if defined(TRAWL_HAVE_AVX2_KERNEL)
  if (avx2_ && find_avx2(data, size, at, low_, high_)) return at;
#endif
  for (; at < size; ++at) {
    if (members_[static_cast<unsigned char>(data[at])]) return at;
  }
  return size;
}

}  // namespace trawl
