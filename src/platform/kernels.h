// The vector kernels, the one home of the byte scans every engine and the
// record reader run: each written once over the thin vector type
// (platform/vector_type.h) in platform/kernels_generic.h, instantiated for
// SSE2, AVX2 and NEON in a file each (the AVX-512 level is AVX2's with a
// probe-pair scan of its own), and a scalar level beside them that
// leans on libc's memchr where the kernel allows. A user asks for the table
// of its level once (kernels_for) and calls through it.
// Every kernel reads only inside the bytes it is given unless it says so.
// Tested by tests/unit/kernels_test.cpp (every level against a one-line
// oracle, at every alignment and tail) and through the engines' tests,
// which run at every level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vector_level.h"

namespace trawl {

inline constexpr std::size_t KERNEL_NONE = SIZE_MAX;

// The first line feed and the first zero byte before it among `n` bytes.
struct LineMarks {
  std::size_t lf;    // the first line feed, or n
  std::size_t zero;  // the first zero byte before it, or n
};

// What a kernel found among the positions [at, end), at most 64, bit i
// standing for at + i; the next call goes on from `end`.
struct PositionBits {
  std::size_t at;
  std::uint64_t bits;
  std::size_t end;
};

// Line feeds up to the first that ends a long line.
struct LineFeedRun {
  std::size_t line_feeds;  // line feeds before the one that ends the long line
  std::size_t line;        // where the long line starts
  std::size_t lf;          // its line feed; n when every line is short
};

// Two probe bytes at distances `first` <= `second` from a start position,
// each compared as (byte | mask) == want, so that a letter's mask 0x20 takes
// both its cases; `rare` (0 or 1) says which probe is rarer in text.
struct ProbePair {
  std::size_t first = 0;
  std::size_t second = 0;
  unsigned char want[2] = {};
  unsigned char mask[2] = {};
  int rare = 0;
  // PERF: steps of 128 positions rather than 64 where stops are rare.
  bool wide = true;
  // PERF: the rarer probe's byte is rare enough in text that a scan for it
  // alone, the other tried only where it stands, goes faster than both
  // compared everywhere (steps of 128 positions).
  bool lead = false;
};

// A run of byte sets a start is confirmed against: byte b may stand k bytes
// from the start where bit k of accept[b] is set; element `lf_element`
// (span when none) also takes a carriage return right before a line feed.
struct ByteRun {
  const std::uint64_t* accept = nullptr;  // 256 entries
  std::size_t span = 0;
  std::size_t lf_element = 0;
};

// Whether the run stands at `at`; the byte after a carriage return at the
// line feed's element is read.
[[nodiscard]] inline bool run_fits(const ByteRun& run, const char* p, std::size_t at) {
  for (std::size_t k = 0; k < run.span; ++k) {
    const auto b = static_cast<unsigned char>(p[at + k]);
    if (((run.accept[b] >> k) & 1) != 0) continue;
    if (k == run.lf_element && b == '\r' && p[at + k + 1] == '\n') continue;
    return false;
  }
  return true;
}

// Byte sets as nibble tables (shufti): byte b is in set i when
// low[i][b & 15] & high[i][b >> 4] is not zero; set i is tried at distance
// offset[i] from a start, and a start every set lets through is confirmed
// against the run.
struct NibbleSets {
  static constexpr std::size_t MOST = 3;
  std::size_t count = 0;
  std::size_t offset[MOST] = {};
  std::size_t max_offset = 0;
  alignas(16) std::uint8_t low[MOST][16] = {};
  alignas(16) std::uint8_t high[MOST][16] = {};
  ByteRun run;
};

// Two byte sets side by side as nibble tables: a pair may start at byte a
// followed by byte b where
// first_low[a & 15] & first_high[a >> 4] & second_low[b & 15] & second_high[b >> 4] != 0.
struct PairTables {
  alignas(16) std::uint8_t first_low[16] = {};
  alignas(16) std::uint8_t first_high[16] = {};
  alignas(16) std::uint8_t second_low[16] = {};
  alignas(16) std::uint8_t second_high[16] = {};
};

// The first bytes of literals in buckets, as nibble tables: a literal of
// bucket j (bit j, of 8) may start at s where, for each probe k < count,
// bit j of low[k][p[s + k] & 15] & high[k][p[s + k] >> 4] is set. A
// bucket whose literal is shorter than the probes takes every byte at the
// probes past it.
struct LiteralBuckets {
  static constexpr std::size_t MOST = 3;
  std::size_t count = 1;
  alignas(16) std::uint8_t low[MOST][16] = {};
  alignas(16) std::uint8_t high[MOST][16] = {};
};

// The buckets some literal of which may start at s < n, by the tables; a
// probe past n takes every byte.
[[nodiscard]] inline std::uint8_t bucket_bits(const LiteralBuckets& b, const char* p, std::size_t n, std::size_t s) {
  std::uint8_t in = 0xFF;
  for (std::size_t k = 0; k < b.count && s + k < n; ++k) {
    const auto c = static_cast<unsigned char>(p[s + k]);
    in &= static_cast<std::uint8_t>(b.low[k][c & 15] & b.high[k][c >> 4]);
  }
  return in;
}

struct Kernels {
  VectorLevel level;

  // LineMarks of the n <= 128 bytes at p, which may be read up to 16 bytes
  // past them.
  LineMarks (*line_marks)(const char* p, std::size_t n);

  // The offset of the first zero byte, or under `text_end_too` also 0x1A,
  // among the `n` bytes at p; n when there is none.
  std::size_t (*first_stop)(const char* p, std::size_t n, bool text_end_too);

  // The line feeds among the n bytes at p up to the first that ends a line
  // (from p or the line feed before) of `long_line` >= 64 bytes or more.
  LineFeedRun (*line_feeds_to_long_line)(const char* p, std::size_t n, std::size_t long_line);

  // The lines among the n bytes at p, which start a line, that hold their
  // line feed alone or a carriage return and their line feed.
  std::size_t (*bare_line_ends)(const char* p, std::size_t n);

  // The line feeds of [at, n) from the first: none lies between `at` and
  // the answer's; bits 0 and `end` n when there is none.
  PositionBits (*next_line_feeds)(const char* p, std::size_t n, std::size_t at);

  // The first start s >= at, s + first < n, where byte s + first is 0x1A
  // or, with s + second < n, both probes fit; KERNEL_NONE when there is none.
  std::size_t (*find_probe_pair)(const ProbePair& probes, const char* p, std::size_t n, std::size_t at);

  // The first start in [at, limit) where every set holds its byte and the
  // run fits; `limit` when there is none. Every start's bytes lie inside
  // the n at p: limit + max_offset <= n, and the run's too.
  std::size_t (*find_in_sets)(const NibbleSets& sets, const char* p, std::size_t n, std::size_t at,
                              std::size_t limit);

  // The first offset in [at, n) where a pair of the tables may start, its
  // second byte at the next offset; n when there is none. p[n] is read.
  std::size_t (*find_byte_pair)(const PairTables& tables, const char* p, std::size_t n, std::size_t at);

  // The first starts s in [at, n) where some bucket's tables let a literal
  // start, at most 64 from the first, as bits; bits 0 and `end` n when
  // there is none. A probe past n takes every byte (no literal reaches it
  // where the caller confirms inside n); nothing past n is read.
  PositionBits (*find_bucket_starts)(const LiteralBuckets& buckets, const char* p, std::size_t n, std::size_t at);
};

// Whether this build holds the kernels of `level` (the processor may still
// lack it: vector_level_runs says both).
[[nodiscard]] bool kernels_built(VectorLevel level);

// The kernels of `level`, which must run here (vector_level_runs).
[[nodiscard]] const Kernels& kernels_for(VectorLevel level);

}  // namespace trawl
