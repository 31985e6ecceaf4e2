/*
 * Turns pairs of byte sets into nibble tables and scans text with them for a place where a pair
 * may stand. The constructor merges the pairs into groups and fills the tables from the merged
 * sets. A search runs the 64-byte AVX2 loop first, where there is one, and a plain loop carries on
 * from the offset it leaves, testing the merged sets themselves.
 */
#include "match/byte_pair_finder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TRAWL_HAVE_AVX2_KERNEL 1
#endif

namespace trawl {
namespace {

// The nibble masks of one set for group bit `bit`.
void add_set(const std::bitset<256>& set, std::uint8_t bit, std::uint8_t* low, std::uint8_t* high) {
  for (std::size_t b = 0; b < 256; ++b) {
    if (!set[b]) continue;
    // A byte passes when its two nibbles share a bit, so a set of 0x41 and 0x52 lets 0x42 and 0x51
    // through too.
    low[b & 15] |= bit;
    high[b >> 4] |= bit;
  }
}

#if defined(TRAWL_HAVE_AVX2_KERNEL)
struct Tables {
  __m256i first_low, first_high, second_low, second_high;
};

// For 32 bytes from `p`, each byte's groups by the masks.
__attribute__((target("avx2"))) __m256i groups_of(const char* p, __m256i low, __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  // The shift works on 16-bit lanes and brings in bits of the neighbouring byte; the nibble mask
  // clears them.
  return _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
                          _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
}

// Bit i set where a pair may start at byte i of 32 from `p`.
__attribute__((target("avx2"))) std::uint32_t candidates(const char* p, const Tables& t) {
  // Loading from p + 1 lines byte i + 1 up with bit i, so one AND tests both bytes of a pair.
  const __m256i both = _mm256_and_si256(groups_of(p, t.first_low, t.first_high),
                                        groups_of(p + 1, t.second_low, t.second_high));
  const __m256i none = _mm256_cmpeq_epi8(both, _mm256_setzero_si256());
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(none));
}

// True with `at` on the first candidate, or false with `at` where fewer
// than 64 bytes are left.
__attribute__((target("avx2"))) bool find_avx2(const char* data, std::size_t size, std::size_t& at,
                                               const std::uint8_t* fl, const std::uint8_t* fh,
                                               const std::uint8_t* sl, const std::uint8_t* sh) {
  const Tables t{_mm256_load_si256(reinterpret_cast<const __m256i*>(fl)),
                 _mm256_load_si256(reinterpret_cast<const __m256i*>(fh)),
                 _mm256_load_si256(reinterpret_cast<const __m256i*>(sl)),
                 _mm256_load_si256(reinterpret_cast<const __m256i*>(sh))};
  // The second set's load reads one byte past the 64: data[size] at most.
  for (; at + 64 <= size; at += 64) {
    const std::uint64_t bits = candidates(data + at, t) | (std::uint64_t{candidates(data + at + 32, t)} << 32);
    if (bits != 0) {
      at += static_cast<std::size_t>(__builtin_ctzll(bits));
      return true;
    }
  }
  return false;
}
#endif

}  // namespace

BytePairFinder::BytePairFinder(std::span<const BytePair> pairs) {
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // With ten pairs, 0 and 8 share group 0: a first byte of pair 0 before a second byte of pair 8
    // is a hit.
    BytePair& group = groups_[i % GROUPS];
    group.first |= pairs[i].first;
    group.second |= pairs[i].second;
  }
  group_count_ = pairs.size() < GROUPS ? pairs.size() : GROUPS;
  for (std::size_t g = 0; g < group_count_; ++g) {
    const auto bit = static_cast<std::uint8_t>(1u << g);
    add_set(groups_[g].first, bit, first_low_, first_high_);
    add_set(groups_[g].second, bit, second_low_, second_high_);
  }
  // The AVX2 shuffle looks up within each 16-byte half separately, so both halves need the same
  // table.
  for (std::size_t i = 0; i < 16; ++i) {
    first_low_[i + 16] = first_low_[i];
    first_high_[i + 16] = first_high_[i];
    second_low_[i + 16] = second_low_[i];
    second_high_[i + 16] = second_high_[i];
  }
#if defined(TRAWL_HAVE_AVX2_KERNEL)
  avx2_ = __builtin_cpu_supports("avx2");
#endif
}

std::size_t BytePairFinder::find(const char* data, std::size_t size, std::size_t at) const {
#if defined(TRAWL_HAVE_AVX2_KERNEL)
  // With size 100 and no candidate from 0, this leaves `at` at 64 for the loop below.
  if (avx2_ && find_avx2(data, size, at, first_low_, first_high_, second_low_, second_high_)) return at;
#endif
  for (; at < size; ++at) {
    const auto a = static_cast<unsigned char>(data[at]);
    const auto b = static_cast<unsigned char>(data[at + 1]);
    for (std::size_t g = 0; g < group_count_; ++g) {
      if (groups_[g].first[a] && groups_[g].second[b]) return at;
    }
  }
  return size;
}

}  // namespace trawl
