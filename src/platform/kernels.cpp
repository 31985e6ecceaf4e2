// The scalar level, for processors without a vector unit (and held to the
// same answers as the others on every machine): libc's memchr where a
// kernel looks for one byte or two, which every Debian architecture
// vectorises, a byte loop where it tests sets; and the choice of table.
#include "platform/kernels.h"

#include <cstring>

#include "platform/vector_type.h"

namespace trawl {

#if defined(TRAWL_X86_VECTORS)
extern const Kernels SSE2_KERNELS;
extern const Kernels SSE2_POPCNT_KERNELS;
extern const Kernels SSSE3_KERNELS;
extern const Kernels AVX2_KERNELS;
std::size_t avx512_find_probe_pair(const ProbePair& probes, const char* p, std::size_t n, std::size_t at);
#endif
#if defined(TRAWL_NEON_VECTORS)
extern const Kernels NEON_KERNELS;
#endif

namespace {

constexpr char TEXT_END_BYTE = 0x1A;

[[nodiscard]] std::size_t offset_of(const char* p, const void* hit, std::size_t none) {
  return hit == nullptr ? none : static_cast<std::size_t>(static_cast<const char*>(hit) - p);
}

// line_marks: the line feed by memchr, then a zero before it by memchr.
LineMarks line_marks(const char* p, std::size_t n) {
  const std::size_t lf = offset_of(p, std::memchr(p, '\n', n), n);
  return {lf, offset_of(p, std::memchr(p, '\0', lf), n)};
}

// first_stop: a zero by memchr, then 0x1A before it by memchr.
std::size_t first_stop(const char* p, std::size_t n, bool text_end_too) {
  const std::size_t zero = offset_of(p, std::memchr(p, '\0', n), n);
  return text_end_too ? offset_of(p, std::memchr(p, TEXT_END_BYTE, zero), zero) : zero;
}

// line_feeds_to_long_line: each line feed by memchr.
LineFeedRun line_feeds_to_long_line(const char* p, std::size_t n, std::size_t long_line) {
  std::size_t count = 0;
  std::size_t line = 0;
  while (const void* hit = std::memchr(p + line, '\n', n - line)) {
    const std::size_t lf = offset_of(p, hit, n);
    if (lf - line >= long_line) return {count, line, lf};
    ++count;
    line = lf + 1;
  }
  return {count, line, n};
}

// bare_line_ends: each line feed by memchr, the bytes before it looked at.
std::size_t bare_line_ends(const char* p, std::size_t n) {
  std::size_t count = 0;
  std::size_t line = 0;
  while (const void* hit = std::memchr(p + line, '\n', n - line)) {
    const std::size_t lf = offset_of(p, hit, n);
    if (lf == line || (lf == line + 1 && p[line] == '\r')) ++count;
    line = lf + 1;
  }
  return count;
}

// next_line_feeds: the next line feed by memchr, one bit.
PositionBits next_line_feeds(const char* p, std::size_t n, std::size_t at) {
  if (at >= n) return {n, 0, n};
  const std::size_t lf = offset_of(p, std::memchr(p + at, '\n', n - at), n);
  return lf < n ? PositionBits{lf, 1, lf + 1} : PositionBits{n, 0, n};
}

// The next place from `from` where a byte of the rarer probe fits: one
// memchr, or for a letter two, whose answers are kept until passed.
struct RareProbe {
  unsigned char bytes[2];
  int count;
  std::size_t next[2] = {0, 0};
  bool known[2] = {false, false};
  [[nodiscard]] std::size_t from(const char* p, std::size_t n, std::size_t at) {
    std::size_t best = n;
    for (int i = 0; i < count; ++i) {
      if (!known[i] || next[i] < at) {
        next[i] = at < n ? offset_of(p, std::memchr(p + at, bytes[i], n - at), n) : n;
        known[i] = true;
      }
      best = next[i] < best ? next[i] : best;
    }
    return best;
  }
};

// find_probe_pair:
//   loop: q = the next place of the rarer probe's byte (memchr)
//         a 0x1A at a first probe's place before q's start stops first (memchr)
//         q's start s stops if both probes fit; else go on from s + 1
// Each byte is gone over once by each memchr, however many places fail.
std::size_t find_probe_pair(const ProbePair& pp, const char* p, std::size_t n, std::size_t at) {
  const int rare = pp.rare;
  const std::size_t distance = rare == 0 ? pp.first : pp.second;
  RareProbe probe{{pp.want[rare], static_cast<unsigned char>(pp.want[rare] & ~pp.mask[rare])},
                  pp.mask[rare] != 0 ? 2 : 1};
  const auto fits = [&](std::size_t at_byte, int which) {
    return (static_cast<unsigned char>(p[at_byte]) | pp.mask[which]) == pp.want[which];
  };
  for (;;) {
    if (at + pp.first >= n) return KERNEL_NONE;
    const std::size_t q = probe.from(p, n, at + distance);
    // The first probe's places [at + first, end) before q's start.
    const std::size_t end = q < n ? q - distance + pp.first : n;
    const std::size_t look = at + pp.first;
    if (const void* stop = std::memchr(p + look, TEXT_END_BYTE, end - look)) {
      return offset_of(p, stop, n) - pp.first;
    }
    if (q >= n) return KERNEL_NONE;
    const std::size_t s = q - distance;
    if (p[s + pp.first] == TEXT_END_BYTE) return s;
    if (s + pp.second < n && fits(s + pp.first, 0) && fits(s + pp.second, 1)) return s;
    at = s + 1;
  }
}

[[nodiscard]] bool in_nibble_set(const std::uint8_t* low, const std::uint8_t* high, unsigned char b) {
  return (low[b & 15] & high[b >> 4]) != 0;
}

// find_in_sets: each start tried a byte at a time.
std::size_t find_in_sets(const NibbleSets& sets, const char* p, std::size_t /*n*/, std::size_t at,
                         std::size_t limit) {
  for (; at < limit; ++at) {
    bool in = true;
    for (std::size_t i = 0; i < sets.count && in; ++i) {
      in = in_nibble_set(sets.low[i], sets.high[i], static_cast<unsigned char>(p[at + sets.offset[i]]));
    }
    if (in && run_fits(sets.run, p, at)) return at;
  }
  return limit;
}

// find_byte_pair: each place tried a byte at a time.
std::size_t find_byte_pair(const PairTables& t, const char* p, std::size_t n, std::size_t at) {
  for (; at < n; ++at) {
    const auto a = static_cast<unsigned char>(p[at]);
    const auto b = static_cast<unsigned char>(p[at + 1]);
    if ((t.first_low[a & 15] & t.first_high[a >> 4] & t.second_low[b & 15] & t.second_high[b >> 4]) != 0) return at;
  }
  return n;
}

// find_bucket_starts: each start tried a byte at a time.
PositionBits find_bucket_starts(const LiteralBuckets& b, const char* p, std::size_t n, std::size_t at) {
  for (; at < n; ++at) {
    std::uint64_t bits = 0;
    const std::size_t end = n - at < 64 ? n : at + 64;
    for (std::size_t s = at; s < end; ++s) bits |= std::uint64_t{bucket_bits(b, p, n, s) != 0} << (s - at);
    if (bits != 0) return {at, bits, end};
    at = end - 1;
  }
  return {n, 0, n};
}

constinit const Kernels SCALAR_KERNELS{VectorLevel::SCALAR, &line_marks,      &first_stop,
                                       &line_feeds_to_long_line, &bare_line_ends, &next_line_feeds,
                                       &find_probe_pair,         &find_in_sets,   &find_byte_pair,
                                       &find_bucket_starts};

#if defined(TRAWL_X86_VECTORS)
// Whether libc's memchr goes wider than SSE2's 16 bytes a vector: glibc on
// x86-64 picks its memchr by the processor, 32 bytes a vector where it has
// AVX2 (on i386 it has SSE2's alone).
[[nodiscard]] bool libc_memchr_is_wide() {
#if defined(__GLIBC__) && defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

std::size_t (*sse2_probe_pair)(const ProbePair&, const char*, std::size_t, std::size_t) = nullptr;

// PERF: the led scan by libc's memchr, as the scalar level's, where that
// memchr is wider than SSE2: over 64 MiB of text in 256 KiB blocks held in
// cache, `Quokka` took 0.88 ms by glibc's 32-byte memchr against 1.14 by
// SSE2's one lookup a vector (and 1.34 by glibc's SSE2 memchr, the case of
// a processor whose best level is SSE2).
std::size_t probe_pair_led_by_libc(const ProbePair& pp, const char* p, std::size_t n, std::size_t at) {
  return pp.lead ? find_probe_pair(pp, p, n, at) : sse2_probe_pair(pp, p, n, at);
}

// SSE2's own kernels (built with POPCNT too, for the line kernels' counts,
// where the processor has it), and for byte sets and the probe pair
// SSSE3's where the processor has them, else (byte sets) the scalar
// level's: SSE2 alone has no table lookup, and one through memory is slower
// than the scalar loop. The led probe pair is the scalar level's where
// libc's memchr is wider than 16 bytes a vector.
const Kernels& sse2_kernels() {
  static const Kernels table = [] {
    Kernels made = __builtin_cpu_supports("popcnt") ? SSE2_POPCNT_KERNELS : SSE2_KERNELS;
    const bool shuffle = __builtin_cpu_supports("ssse3");
    made.find_in_sets = shuffle ? SSSE3_KERNELS.find_in_sets : &find_in_sets;
    made.find_byte_pair = shuffle ? SSSE3_KERNELS.find_byte_pair : &find_byte_pair;
    made.find_bucket_starts = shuffle ? SSSE3_KERNELS.find_bucket_starts : &find_bucket_starts;
    // The probe pair's lead tests its byte and 0x1A in one lookup.
    if (shuffle) made.find_probe_pair = SSSE3_KERNELS.find_probe_pair;
    if (libc_memchr_is_wide()) {
      sse2_probe_pair = made.find_probe_pair;
      made.find_probe_pair = &probe_pair_led_by_libc;
    }
    return made;
  }();
  return table;
}

// AVX2's kernels, and the probe pair's 64 bytes a vector (kernels_avx512.cpp):
// where a kernel of AVX2's needs a vector of compare results, AVX-512 would
// turn each mask register back into one.
const Kernels& avx512_kernels() {
  static const Kernels table = [] {
    Kernels made = AVX2_KERNELS;
    made.level = VectorLevel::AVX512;
    made.find_probe_pair = &avx512_find_probe_pair;
    return made;
  }();
  return table;
}
#endif

}  // namespace

bool kernels_built(VectorLevel level) {
  switch (level) {
    case VectorLevel::SCALAR: return true;
#if defined(TRAWL_X86_VECTORS)
    case VectorLevel::SSE2: return true;
    case VectorLevel::AVX2: return true;
    case VectorLevel::AVX512: return true;
#endif
#if defined(TRAWL_NEON_VECTORS)
    case VectorLevel::NEON: return true;
#endif
    default: return false;
  }
}

const Kernels& kernels_for(VectorLevel level) {
  switch (level) {
#if defined(TRAWL_X86_VECTORS)
    case VectorLevel::SSE2: return sse2_kernels();
    case VectorLevel::AVX2: return AVX2_KERNELS;
    case VectorLevel::AVX512: return avx512_kernels();
#endif
#if defined(TRAWL_NEON_VECTORS)
    case VectorLevel::NEON: return NEON_KERNELS;
#endif
    default: return SCALAR_KERNELS;
  }
}

}  // namespace trawl
