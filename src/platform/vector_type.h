// The thin vector type the kernels are written over: GCC and Clang vector
// extensions (`vector_size`) for loads, compares and bit operations, and one
// struct per instruction set with the few shims the extensions lack: the
// move of each byte's top bit into a mask, a test for any byte set, and a
// table lookup of 16 bytes. Each struct's functions carry their own target
// attribute, so a file that includes this may define kernels for several
// sets and the code around them stays baseline (no inline function of
// another header is ever compiled for a set the processor may lack).
// Included by the kernels' files only (platform/kernels_*.cpp).
//
// A Mask has MASK_BITS bits per byte, the lowest for the first byte; masks
// of 64 bytes (bits64) have one bit a byte. Nothing depends on byte order or
// on the signedness of char: bytes are unsigned char, and NEON is used on
// little-endian aarch64 only.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TRAWL_X86_VECTORS 1
#endif
#if defined(__aarch64__) && defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#define TRAWL_NEON_VECTORS 1
#endif

namespace trawl::vectors {

typedef unsigned char U8x16 __attribute__((vector_size(16)));
typedef unsigned char U8x32 __attribute__((vector_size(32)));

#if defined(TRAWL_X86_VECTORS)
#define TRAWL_SSE2_INLINE __attribute__((target("sse2"), always_inline)) inline
#define TRAWL_AVX2_INLINE __attribute__((target("avx2,bmi,popcnt"), always_inline)) inline

struct Sse2 {
  using V = U8x16;
  using Narrow = Sse2;  // the set's vectors of 16 bytes
  using Mask = std::uint32_t;
  static constexpr std::size_t W = 16;
  static constexpr unsigned MASK_BITS = 1;
  // Whether lookup(table, v) is the byte of table at each byte's low nibble,
  // or 0 where the byte's top bit is set (the x86 shuffle).
  static constexpr bool NIBBLE_LOOKUP = false;
  TRAWL_SSE2_INLINE static V load(const char* p) {
    return reinterpret_cast<V>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  TRAWL_SSE2_INLINE static V splat(unsigned char c) { return V{} + c; }
  TRAWL_SSE2_INLINE static V eq(V a, V b) { return reinterpret_cast<V>(a == b); }
  TRAWL_SSE2_INLINE static Mask mask(V v) {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(v)));
  }
  TRAWL_SSE2_INLINE static bool any(V v) { return mask(v) != 0; }
  // SSE2 has no byte shuffle, so no lookup: the kernels of byte sets are
  // SSSE3's below, or where the processor lacks it the scalar level's.
  TRAWL_SSE2_INLINE static V table(const std::uint8_t* t16) {
    V v;
    __builtin_memcpy(&v, t16, 16);
    return v;
  }
  // One bit a byte for the 64 bytes of v[0..3].
  TRAWL_SSE2_INLINE static std::uint64_t bits64(const V* v) {
    return std::uint64_t{mask(v[0])} | std::uint64_t{mask(v[1])} << 16 | std::uint64_t{mask(v[2])} << 32 |
           std::uint64_t{mask(v[3])} << 48;
  }
};

// SSE2 with SSSE3's byte shuffle, for the lookups of the byte-set kernels
// at the SSE2 level (a processor without AVX2 mostly has it).
#define TRAWL_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline
struct Ssse3 : Sse2 {
  static constexpr bool NIBBLE_LOOKUP = true;
  TRAWL_SSSE3_INLINE static V lookup(V table, V index) {
    return reinterpret_cast<V>(_mm_shuffle_epi8(reinterpret_cast<__m128i>(table), reinterpret_cast<__m128i>(index)));
  }
};

struct Avx2 {
  using V = U8x32;
  using Narrow = Sse2;
  using Mask = std::uint32_t;
  static constexpr std::size_t W = 32;
  static constexpr unsigned MASK_BITS = 1;
  static constexpr bool NIBBLE_LOOKUP = true;
  TRAWL_AVX2_INLINE static V load(const char* p) {
    return reinterpret_cast<V>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  TRAWL_AVX2_INLINE static V splat(unsigned char c) { return V{} + c; }
  TRAWL_AVX2_INLINE static V eq(V a, V b) { return reinterpret_cast<V>(a == b); }
  TRAWL_AVX2_INLINE static Mask mask(V v) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(reinterpret_cast<__m256i>(v)));
  }
  TRAWL_AVX2_INLINE static bool any(V v) {
    const auto i = reinterpret_cast<__m256i>(v);
    return _mm256_testz_si256(i, i) == 0;
  }
  // The shuffle looks up within each 16-byte half: the table is in both.
  TRAWL_AVX2_INLINE static V lookup(V table, V index) {
    return reinterpret_cast<V>(_mm256_shuffle_epi8(reinterpret_cast<__m256i>(table), reinterpret_cast<__m256i>(index)));
  }
  TRAWL_AVX2_INLINE static V table(const std::uint8_t* t16) {
    return reinterpret_cast<V>(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t16))));
  }
  TRAWL_AVX2_INLINE static std::uint64_t bits64(const V* v) {
    return std::uint64_t{mask(v[0])} | std::uint64_t{mask(v[1])} << 32;
  }
};
#endif

#if defined(TRAWL_NEON_VECTORS)
#define TRAWL_NEON_INLINE __attribute__((always_inline)) inline

struct Neon {
  using V = U8x16;
  using Narrow = Neon;
  using Mask = std::uint64_t;
  static constexpr std::size_t W = 16;
  static constexpr unsigned MASK_BITS = 4;
  // Its lookup takes the whole byte (16 and above look up 0): a shuffle by
  // the low nibble would take an AND more, which the test of the lead byte
  // and 0x1A in one lookup would not pay for.
  static constexpr bool NIBBLE_LOOKUP = false;
  TRAWL_NEON_INLINE static uint8x16_t raw(V v) { return reinterpret_cast<uint8x16_t>(v); }
  TRAWL_NEON_INLINE static V load(const char* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  }
  TRAWL_NEON_INLINE static V splat(unsigned char c) { return V{} + c; }
  TRAWL_NEON_INLINE static V eq(V a, V b) { return reinterpret_cast<V>(a == b); }
  // NEON has no move of top bits: a shift right by 4 that narrows each
  // 16-bit lane to 8 bits keeps a nibble of each byte, so a byte that is
  // all ones or zeros gives four bits of a 64-bit mask.
  TRAWL_NEON_INLINE static Mask mask(V v) {
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(raw(v)), 4);
    return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0);
  }
  TRAWL_NEON_INLINE static bool any(V v) { return vmaxvq_u8(raw(v)) != 0; }
  TRAWL_NEON_INLINE static V lookup(V table, V index) {
    return reinterpret_cast<V>(vqtbl1q_u8(raw(table), raw(index)));
  }
  TRAWL_NEON_INLINE static V table(const std::uint8_t* t16) {
    V v;
    __builtin_memcpy(&v, t16, 16);
    return v;
  }
  // Each byte's own bit of eight, then three rounds of pairwise adds fold
  // 64 bytes into 8: byte k of the sum holds the bits of bytes 8k..8k+7.
  TRAWL_NEON_INLINE static std::uint64_t bits64(const V* v) {
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t a = vandq_u8(raw(v[0]), weights);
    const uint8x16_t b = vandq_u8(raw(v[1]), weights);
    const uint8x16_t c = vandq_u8(raw(v[2]), weights);
    const uint8x16_t d = vandq_u8(raw(v[3]), weights);
    uint8x16_t sum = vpaddq_u8(vpaddq_u8(a, b), vpaddq_u8(c, d));
    sum = vpaddq_u8(sum, sum);
    return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
  }
};
#endif

}  // namespace trawl::vectors
