// The kernels written once over the thin vector type (platform/vector_type.h):
// a file that includes this defines TRAWL_KERNEL as the target attribute of
// its instruction set and instantiates kernel_table<Isa>. Everything here is
// in an unnamed namespace, so that each set's instantiations stay in their
// own file and the linker never picks one set's copy for another's.
// Tested by tests/unit/kernels_test.cpp.
#pragma once

#include "platform/kernels.h"
#include "platform/vector_type.h"

#if !defined(TRAWL_KERNEL)
#error "define TRAWL_KERNEL (the instruction set's target attribute) before including this"
#endif

namespace trawl {
namespace {

inline constexpr char LINE_FEED = '\n';
inline constexpr char STOP_TEXT_END = 0x1A;

template <class Isa>
TRAWL_KERNEL inline std::size_t first_index(typename Isa::Mask mask) {
  return static_cast<std::size_t>(__builtin_ctzll(mask)) / Isa::MASK_BITS;
}

// The mask of the first `bytes` < W bytes of a vector.
template <class Isa>
TRAWL_KERNEL inline typename Isa::Mask first_bytes(std::size_t bytes) {
  return (typename Isa::Mask{1} << (bytes * Isa::MASK_BITS)) - 1;
}

// line_marks:
//   for each vector v of the n bytes (the last may run past them):
//     lf, zero = bytes of v equal to '\n', 0, those past n cleared
//     note the first zero; stop at the first line feed
//   a zero after the line feed does not count
// With 32-byte vectors a whole window of 128 bytes is done with no branch
// on where the line feed is: records are short, and a loop that stops at the
// line feed mispredicts its end at about every record. Narrower vectors take
// the loop, whose early end costs less than eight more compares.
template <class Isa>
TRAWL_KERNEL LineMarks line_marks(const char* p, std::size_t n) {
  if constexpr (Isa::W == 32) {
    if (n == 128) {
      using V = typename Isa::V;
      const V lf = Isa::splat(LINE_FEED);
      const V zero = Isa::splat(0);
      V lfs[4];
      V zeros[4];
      for (int i = 0; i < 4; ++i) {
        const V v = Isa::load(p + 32 * i);
        lfs[i] = Isa::eq(v, lf);
        zeros[i] = Isa::eq(v, zero);
      }
      const std::uint64_t lf_bits[2] = {Isa::bits64(lfs), Isa::bits64(lfs + 2)};
      const std::uint64_t zero_bits[2] = {Isa::bits64(zeros), Isa::bits64(zeros + 2)};
      LineMarks marks{n, n};
      if (lf_bits[0] != 0) {
        marks.lf = static_cast<std::size_t>(__builtin_ctzll(lf_bits[0]));
      } else if (lf_bits[1] != 0) {
        marks.lf = 64 + static_cast<std::size_t>(__builtin_ctzll(lf_bits[1]));
      }
      std::size_t zero_at;
      if (zero_bits[0] != 0) {
        zero_at = static_cast<std::size_t>(__builtin_ctzll(zero_bits[0]));
      } else if (zero_bits[1] != 0) {
        zero_at = 64 + static_cast<std::size_t>(__builtin_ctzll(zero_bits[1]));
      } else {
        return marks;
      }
      if (zero_at < marks.lf) marks.zero = zero_at;
      return marks;
    }
  }
  // Loads of 16 bytes, so as to read no more than 16 past the n.
  using N = typename Isa::Narrow;
  using V = typename N::V;
  const V lf = N::splat(LINE_FEED);
  const V zero = N::splat(0);
  LineMarks marks{n, n};
  for (std::size_t i = 0; i < n; i += N::W) {
    const V v = N::load(p + i);
    auto lf_bits = N::mask(N::eq(v, lf));
    auto zero_bits = N::mask(N::eq(v, zero));
    if (n - i < N::W) {
      lf_bits &= first_bytes<N>(n - i);
      zero_bits &= first_bytes<N>(n - i);
    }
    if (zero_bits != 0 && marks.zero == n) marks.zero = i + first_index<N>(zero_bits);
    if (lf_bits != 0) {
      marks.lf = i + first_index<N>(lf_bits);
      break;
    }
  }
  if (marks.zero > marks.lf) marks.zero = n;
  return marks;
}

template <class Isa>
TRAWL_KERNEL inline typename Isa::V stops_at(const char* p, typename Isa::V zero, typename Isa::V end) {
  const typename Isa::V v = Isa::load(p);
  return Isa::eq(v, zero) | Isa::eq(v, end);
}

// first_stop:
//   64 bytes a step, every vector's zeros and 0x1A (or zeros again) or-ed
//   into one test, stops being rare; then 16 at a time; then the last
//   bytes as the 16 that end them (those looked at already hold no stop,
//   so the first bit set is the first stop); fewer than 16 a byte at a time.
template <class Isa>
TRAWL_KERNEL std::size_t first_stop(const char* p, std::size_t n, bool text_end_too) {
  using V = typename Isa::V;
  const V zero = Isa::splat(0);
  const V end = Isa::splat(text_end_too ? STOP_TEXT_END : 0);
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    V any = stops_at<Isa>(p + i, zero, end);
    for (std::size_t j = Isa::W; j < 64; j += Isa::W) any |= stops_at<Isa>(p + i + j, zero, end);
    if (__builtin_expect(Isa::any(any), 0)) break;
  }
  using N = typename Isa::Narrow;
  using NV = typename N::V;
  const NV narrow_zero = N::splat(0);
  const NV narrow_end = N::splat(text_end_too ? STOP_TEXT_END : 0);
  for (; i + N::W <= n; i += N::W) {
    if (const auto bits = N::mask(stops_at<N>(p + i, narrow_zero, narrow_end)); bits != 0) {
      return i + first_index<N>(bits);
    }
  }
  if (i < n && n >= N::W) {
    const std::size_t last = n - N::W;
    const auto bits = N::mask(stops_at<N>(p + last, narrow_zero, narrow_end));
    return bits != 0 ? last + first_index<N>(bits) : n;
  }
  for (; i < n; ++i) {
    if (p[i] == '\0' || (text_end_too && p[i] == STOP_TEXT_END)) return i;
  }
  return n;
}

// One bit a byte: which of the 64 bytes at p are `byte`.
template <class Isa>
TRAWL_KERNEL inline std::uint64_t bytes_equal64(const char* p, typename Isa::V byte) {
  typename Isa::V v[64 / Isa::W];
  for (std::size_t j = 0; j < 64 / Isa::W; ++j) v[j] = Isa::eq(Isa::load(p + j * Isa::W), byte);
  return Isa::bits64(v);
}

// line_feeds_to_long_line:
//   for each 64 bytes: bits = their line feeds
//     a line that ends at the first one may be long (two line feeds inside
//     64 bytes are closer than a long line): stop there if it is
//     count them all; the line now starts after the last
//   the same 16 bytes a step
//   the last bytes a byte at a time
// PERF: a count of the few lines between two hits is mostly the steps of
// 16 bytes, not the byte loop.
template <class Isa>
TRAWL_KERNEL LineFeedRun line_feeds_to_long_line(const char* p, std::size_t n, std::size_t long_line) {
  const typename Isa::V lf = Isa::splat(LINE_FEED);
  std::size_t count = 0;
  std::size_t line = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const std::uint64_t bits = bytes_equal64<Isa>(p + i, lf);
    if (bits == 0) continue;
    const std::size_t first = i + static_cast<std::size_t>(__builtin_ctzll(bits));
    if (first - line >= long_line) return {count, line, first};
    count += static_cast<std::size_t>(__builtin_popcountll(bits));
    line = i + 64 - static_cast<std::size_t>(__builtin_clzll(bits));
  }
  using N = typename Isa::Narrow;
  const typename N::V narrow_lf = N::splat(LINE_FEED);
  for (; i + N::W <= n; i += N::W) {
    const std::uint64_t bits = N::mask(N::eq(N::load(p + i), narrow_lf));
    if (bits == 0) continue;
    const std::size_t first = i + static_cast<std::size_t>(__builtin_ctzll(bits)) / N::MASK_BITS;
    if (first - line >= long_line) return {count, line, first};
    count += static_cast<std::size_t>(__builtin_popcountll(bits)) / N::MASK_BITS;
    line = i + (63 - static_cast<std::size_t>(__builtin_clzll(bits))) / N::MASK_BITS + 1;
  }
  for (; i < n; ++i) {
    if (p[i] != LINE_FEED) continue;
    if (i - line >= long_line) return {count, line, i};
    ++count;
    line = i + 1;
  }
  return {count, line, n};
}

// bare_line_ends:
//   for each 64 bytes: lf, cr bits; starts = line starts (after a line feed,
//   or p itself), carried from the bytes before
//     count lf & starts (a line feed alone) and lf & (cr & starts) << 1
//   the last bytes a byte at a time
template <class Isa>
TRAWL_KERNEL std::size_t bare_line_ends(const char* p, std::size_t n) {
  const typename Isa::V lf = Isa::splat(LINE_FEED);
  const typename Isa::V cr = Isa::splat('\r');
  std::size_t count = 0;
  std::uint64_t start_carry = 1;     // the next byte starts a line
  std::uint64_t cr_start_carry = 0;  // the next byte follows a CR that starts a line
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const std::uint64_t lfs = bytes_equal64<Isa>(p + i, lf);
    const std::uint64_t crs = bytes_equal64<Isa>(p + i, cr);
    const std::uint64_t starts = lfs << 1 | start_carry;
    const std::uint64_t cr_starts = crs & starts;
    const std::uint64_t bare = lfs & (starts | (cr_starts << 1 | cr_start_carry));
    count += static_cast<std::size_t>(__builtin_popcountll(bare));
    start_carry = lfs >> 63;
    cr_start_carry = cr_starts >> 63;
  }
  bool start = start_carry != 0;
  bool cr_start = cr_start_carry != 0;
  for (; i < n; ++i) {
    const bool is_lf = p[i] == LINE_FEED;
    if (is_lf && (start || cr_start)) ++count;
    cr_start = start && p[i] == '\r';
    start = is_lf;
  }
  return count;
}

// next_line_feeds:
//   64 bytes a step until one holds a line feed: those bytes' bits
//   the last fewer than 64 a byte at a time
template <class Isa>
TRAWL_KERNEL PositionBits next_line_feeds(const char* p, std::size_t n, std::size_t at) {
  const typename Isa::V lf = Isa::splat(LINE_FEED);
  for (; at + 64 <= n; at += 64) {
    if (const std::uint64_t bits = bytes_equal64<Isa>(p + at, lf); bits != 0) return {at, bits, at + 64};
  }
  std::uint64_t bits = 0;
  for (std::size_t k = 0; at + k < n; ++k) bits |= std::uint64_t{p[at + k] == LINE_FEED} << k;
  return bits != 0 ? PositionBits{at, bits, n} : PositionBits{n, 0, n};
}

// How far p lies past a vector boundary.
template <class Isa>
[[nodiscard]] inline std::size_t skew_of(const char* p) {
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(p) % Isa::W);
}

template <class Isa, bool FOLD>
TRAWL_KERNEL inline typename Isa::V probe_stops(const char* p, std::size_t first, std::size_t second,
                                                const typename Isa::V* want, const typename Isa::V* mask,
                                                typename Isa::V text_end) {
  const typename Isa::V v1 = Isa::load(p + first);
  const typename Isa::V v2 = Isa::load(p + second);
  typename Isa::V fit;
  if constexpr (FOLD) {
    fit = Isa::eq(v1 | mask[0], want[0]) & Isa::eq(v2 | mask[1], want[1]);
  } else {
    fit = Isa::eq(v1, want[0]) & Isa::eq(v2, want[1]);
  }
  return fit | Isa::eq(v1, text_end);
}

// find_probe_pair:
//   for each step of STEP start positions whose loads stay inside:
//     stops = (byte at +first fits & byte at +second fits) | byte at +first is 0x1A
//     one test of all the step's vectors; where any stops, the first stop
//     from its 64-bit masks, with no branch on which half stopped
//   then one vector at a time, then a byte at a time
// Comparing both probes in every vector beats a scan for the rarer alone
// with the other checked at each stop: a stop is a mispredicted branch,
// while the second load comes from the same lines as the first.
// PERF: inlined into each caller: where stops come every few bytes, a
// call more for each took 2% longer on `-vc e`.
template <class Isa, bool FOLD, std::size_t STEP>
TRAWL_KERNEL inline __attribute__((always_inline)) std::size_t probe_steps(const ProbePair& pp, const char* p, std::size_t n, std::size_t at) {
  using V = typename Isa::V;
  const V want[2] = {Isa::splat(pp.want[0]), Isa::splat(pp.want[1])};
  const V mask[2] = {Isa::splat(pp.mask[0]), Isa::splat(pp.mask[1])};
  const V text_end = Isa::splat(STOP_TEXT_END);
  const std::size_t first = pp.first;
  const std::size_t second = pp.second;
  // PERF: in the long steps, the first probe's loads on vector boundaries
  // (one vector tried first, its starts then not tried again), so that
  // none crosses a cache line: 256 MiB read in blocks and scanned once
  // each took 10% less for `function`, 2% for `quokka`, whose scan waits
  // on the bytes more than on its loads. In the short steps, where stops
  // come every few bytes, the vector more and its branch cost more than
  // they save: `-vc e` and `-n at` took 3-5% longer.
  if (STEP == 128 && at + STEP + second <= n) {
    if (const auto bits = Isa::mask(probe_stops<Isa, FOLD>(p + at, first, second, want, mask, text_end));
        bits != 0) {
      return at + first_index<Isa>(bits);
    }
    at += Isa::W - skew_of<Isa>(p + at + first);
  }
  for (; at + STEP + second <= n; at += STEP) {
    V parts[STEP / Isa::W];
    V any = parts[0] = probe_stops<Isa, FOLD>(p + at, first, second, want, mask, text_end);
    for (std::size_t j = 1; j < STEP / Isa::W; ++j) {
      parts[j] = probe_stops<Isa, FOLD>(p + at + j * Isa::W, first, second, want, mask, text_end);
      any |= parts[j];
    }
    // Stops are rare: the loop stays tight around the test.
    if (__builtin_expect(!Isa::any(any), 1)) continue;
    const std::uint64_t low = Isa::bits64(parts);
    if constexpr (STEP == 128) {
      const std::uint64_t high = Isa::bits64(parts + 64 / Isa::W);
      return at + static_cast<std::size_t>(low != 0 ? __builtin_ctzll(low) : 64 + __builtin_ctzll(high));
    } else {
      return at + static_cast<std::size_t>(__builtin_ctzll(low));
    }
  }
  for (; at + Isa::W + second <= n; at += Isa::W) {
    if (const auto bits = Isa::mask(probe_stops<Isa, FOLD>(p + at, first, second, want, mask, text_end));
        bits != 0) {
      return at + first_index<Isa>(bits);
    }
  }
  for (; at + first < n; ++at) {
    const auto probe = static_cast<unsigned char>(p[at + first]);
    if (probe == STOP_TEXT_END) return at;
    if (at + second < n && (probe | pp.mask[0]) == pp.want[0] &&
        (static_cast<unsigned char>(p[at + second]) | pp.mask[1]) == pp.want[1]) {
      return at;
    }
  }
  return KERNEL_NONE;
}

// How the lead's loads are tested for its byte and 0x1A: two compares, a
// letter's two cases in one (FOLD), or the shuffle's one lookup (SHUFFLE).
enum class LeadTest { COMPARE, FOLD, SHUFFLE };

// Whether the lead probe's byte or 0x1A stands among the W bytes at p. The
// shuffle's table holds the lead's byte at its low nibble, 0x1A at 10 and at
// every other nibble a byte of another, so that a byte is one of the two
// where its lookup gives itself back (a byte of the top bit set looks up 0).
template <class Isa, LeadTest TEST>
TRAWL_KERNEL inline typename Isa::V lead_stops(const char* p, typename Isa::V want, typename Isa::V mask,
                                               typename Isa::V text_end) {
  const typename Isa::V v = Isa::load(p);
  if constexpr (TEST == LeadTest::SHUFFLE) {
    return Isa::eq(Isa::lookup(want, v), v);
  } else if constexpr (TEST == LeadTest::FOLD) {
    return Isa::eq(v | mask, want) | Isa::eq(v, text_end);
  } else {
    return Isa::eq(v, want) | Isa::eq(v, text_end);
  }
}

// Whether the lead's byte fits the shuffle's table: a byte below 0x80, its
// low nibble not 0x1A's.
[[nodiscard]] constexpr bool lead_shuffles(unsigned char lead) { return lead < 0x80 && (lead & 15) != 0x0A; }

// find_probe_pair with a lead (its rarer probe's byte is rare in text):
//   the first step's starts are tried whole, as probe_steps does
//   for each later step: stop = the rarer probe's byte or 0x1A at its
//   offset; where none, on to the next step (the loop is memchr's, with
//   one compare more)
//   where some: the step's starts tried whole; the first that stops, else
//   where a 0x1A was seen, the rest from the next step by probe_steps
//   the last starts by probe_steps
// Every start's 0x1A at +first is seen: in the first step, whose starts'
// bytes reach past the lead's first load (the probes are fewer than STEP
// apart), or by the lead's load of an earlier or the same step.
// PERF: a call of its own, its stops being rare, so that the pair scan's
// entry (whose stops may come every few bytes) saves no more registers
// than it needs.
template <class Isa, LeadTest TEST, std::size_t STEP>
TRAWL_KERNEL __attribute__((noinline)) std::size_t lead_steps(const ProbePair& pp, const char* p, std::size_t n,
                                                             std::size_t at) {
  using V = typename Isa::V;
  constexpr bool FOLD = TEST == LeadTest::FOLD;
  if (pp.second - pp.first >= STEP) return probe_steps<Isa, FOLD, STEP>(pp, p, n, at);
  const V want[2] = {Isa::splat(pp.want[0]), Isa::splat(pp.want[1])};
  const V mask[2] = {Isa::splat(pp.mask[0]), Isa::splat(pp.mask[1])};
  const V text_end = Isa::splat(STOP_TEXT_END);
  const std::size_t lead = pp.rare == 0 ? pp.first : pp.second;
  V lead_want = want[pp.rare == 0 ? 0 : 1];
  const V lead_mask = mask[pp.rare == 0 ? 0 : 1];
  if constexpr (TEST == LeadTest::SHUFFLE) {
    std::uint8_t table[16];
    for (unsigned i = 0; i < 16; ++i) table[i] = static_cast<std::uint8_t>(i ^ 1);
    const unsigned char byte = pp.want[pp.rare];
    table[byte & 15] = byte;
    table[STOP_TEXT_END & 15] = STOP_TEXT_END;
    lead_want = Isa::table(table);
  }
  bool whole = true;
  for (std::size_t next = at; at + STEP + pp.second <= n; at = next) {
    next = at + STEP;
    if (!whole) {
      V any = lead_stops<Isa, TEST>(p + at + lead, lead_want, lead_mask, text_end);
      for (std::size_t j = Isa::W; j < STEP; j += Isa::W) {
        any |= lead_stops<Isa, TEST>(p + at + lead + j, lead_want, lead_mask, text_end);
      }
      if (__builtin_expect(!Isa::any(any), 1)) continue;
    }
    V parts[STEP / Isa::W];
    V any = parts[0] = probe_stops<Isa, FOLD>(p + at, pp.first, pp.second, want, mask, text_end);
    V cut = Isa::eq(Isa::load(p + at + lead), text_end);
    for (std::size_t j = 1; j < STEP / Isa::W; ++j) {
      parts[j] = probe_stops<Isa, FOLD>(p + at + j * Isa::W, pp.first, pp.second, want, mask, text_end);
      any |= parts[j];
      cut |= Isa::eq(Isa::load(p + at + lead + j * Isa::W), text_end);
    }
    if (Isa::any(any)) {
      const std::uint64_t low = Isa::bits64(parts);
      if constexpr (STEP == 128) {
        const std::uint64_t high = Isa::bits64(parts + 64 / Isa::W);
        return at + static_cast<std::size_t>(low != 0 ? __builtin_ctzll(low) : 64 + __builtin_ctzll(high));
      } else {
        return at + static_cast<std::size_t>(__builtin_ctzll(low));
      }
    }
    // The 0x1A stands at +first of a later start.
    if (Isa::any(cut)) return probe_steps<Isa, FOLD, STEP>(pp, p, n, next);
    if (whole) {
      // PERF: the lead's loads on vector boundaries from here on, the
      // next step going back over a few starts tried already.
      whole = false;
      next -= skew_of<Isa>(p + next + lead);
    }
  }
  return probe_steps<Isa, FOLD, 64>(pp, p, n, at);
}

// PERF: the long steps a call of their own too (their stops are rare), so
// that their loop starts a function rather than falling wherever the
// code before it ends.
template <class Isa, bool FOLD>
TRAWL_KERNEL __attribute__((noinline)) std::size_t wide_steps(const ProbePair& pp, const char* p, std::size_t n,
                                                              std::size_t at) {
  return probe_steps<Isa, FOLD, 128>(pp, p, n, at);
}

template <class Isa>
TRAWL_KERNEL std::size_t find_probe_pair(const ProbePair& pp, const char* p, std::size_t n, std::size_t at) {
  const bool fold = (pp.mask[0] | pp.mask[1]) != 0;
  if (pp.lead) {
    if (fold) return lead_steps<Isa, LeadTest::FOLD, 128>(pp, p, n, at);
    if constexpr (Isa::NIBBLE_LOOKUP) {
      if (lead_shuffles(pp.want[pp.rare])) return lead_steps<Isa, LeadTest::SHUFFLE, 128>(pp, p, n, at);
    }
    return lead_steps<Isa, LeadTest::COMPARE, 128>(pp, p, n, at);
  }
  if (pp.wide) return fold ? wide_steps<Isa, true>(pp, p, n, at) : wide_steps<Isa, false>(pp, p, n, at);
  return fold ? probe_steps<Isa, true, 64>(pp, p, n, at) : probe_steps<Isa, false, 64>(pp, p, n, at);
}

// Whether byte b is in the set of nibble tables (low, high).
[[nodiscard]] inline bool in_nibble_set(const std::uint8_t* low, const std::uint8_t* high, unsigned char b) {
  return (low[b & 15] & high[b >> 4]) != 0;
}

// find_in_sets (shufti):
//   for each 64 starts whose loads stay inside:
//     for each set i: v = the bytes at start + offset[i]
//       in = low_i[v & 15] & high_i[v >> 4], a byte each (a table lookup)
//       miss |= in == 0
//     for each start no set missed, before `limit`: stop if the run fits
//   then a start at a time
// Each start the sets let through is confirmed here, so that sets which
// are not so rare cost a few instructions a start, not a return.
template <class Isa, std::size_t N>
TRAWL_KERNEL std::size_t sets_steps(const NibbleSets& sets, const char* p, std::size_t n, std::size_t at,
                                    std::size_t limit) {
  using V = typename Isa::V;
  V low[N];
  V high[N];
  std::size_t offset[N];
  for (std::size_t i = 0; i < N; ++i) {
    low[i] = Isa::table(sets.low[i]);
    high[i] = Isa::table(sets.high[i]);
    offset[i] = sets.offset[i];
  }
  const V nibble = Isa::splat(0x0F);
  const V zero = Isa::splat(0);
  for (; at + 64 + sets.max_offset <= n && at < limit; at += 64) {
    V misses[64 / Isa::W];
    for (std::size_t j = 0; j < 64 / Isa::W; ++j) {
      V out = zero;
      for (std::size_t i = 0; i < N; ++i) {
        const V v = Isa::load(p + at + j * Isa::W + offset[i]);
        out |= Isa::eq(Isa::lookup(low[i], v & nibble) & Isa::lookup(high[i], (v >> 4) & nibble), zero);
      }
      misses[j] = out;
    }
    for (std::uint64_t bits = ~Isa::bits64(misses); bits != 0; bits &= bits - 1) {
      const std::size_t start = at + static_cast<std::size_t>(__builtin_ctzll(bits));
      if (start >= limit) return limit;
      if (run_fits(sets.run, p, start)) return start;
    }
  }
  for (; at < limit; ++at) {
    bool in = true;
    for (std::size_t i = 0; i < N; ++i) {
      in = in && in_nibble_set(sets.low[i], sets.high[i], static_cast<unsigned char>(p[at + offset[i]]));
    }
    if (in && run_fits(sets.run, p, at)) return at;
  }
  return limit;
}

template <class Isa>
TRAWL_KERNEL std::size_t find_in_sets(const NibbleSets& sets, const char* p, std::size_t n, std::size_t at,
                                      std::size_t limit) {
  switch (sets.count) {
    case 1: return sets_steps<Isa, 1>(sets, p, n, at, limit);
    case 2: return sets_steps<Isa, 2>(sets, p, n, at, limit);
    default: return sets_steps<Isa, 3>(sets, p, n, at, limit);
  }
}

// find_byte_pair:
//   for each 64 places: groups = first tables of byte i & second tables of
//   byte i + 1 (four lookups); stop at the first place with a group left
//   then a byte at a time
template <class Isa>
TRAWL_KERNEL std::size_t find_byte_pair(const PairTables& t, const char* p, std::size_t n, std::size_t at) {
  using V = typename Isa::V;
  const V first_low = Isa::table(t.first_low);
  const V first_high = Isa::table(t.first_high);
  const V second_low = Isa::table(t.second_low);
  const V second_high = Isa::table(t.second_high);
  const V nibble = Isa::splat(0x0F);
  const V zero = Isa::splat(0);
  for (; at + 64 <= n; at += 64) {
    V none[64 / Isa::W];
    for (std::size_t j = 0; j < 64 / Isa::W; ++j) {
      const V a = Isa::load(p + at + j * Isa::W);
      const V b = Isa::load(p + at + j * Isa::W + 1);
      const V groups = Isa::lookup(first_low, a & nibble) & Isa::lookup(first_high, (a >> 4) & nibble) &
                       Isa::lookup(second_low, b & nibble) & Isa::lookup(second_high, (b >> 4) & nibble);
      none[j] = Isa::eq(groups, zero);
    }
    if (const std::uint64_t bits = ~Isa::bits64(none); bits != 0) {
      return at + static_cast<std::size_t>(__builtin_ctzll(bits));
    }
  }
  for (; at < n; ++at) {
    const auto a = static_cast<unsigned char>(p[at]);
    const auto b = static_cast<unsigned char>(p[at + 1]);
    if ((t.first_low[a & 15] & t.first_high[a >> 4] & t.second_low[b & 15] & t.second_high[b >> 4]) != 0) return at;
  }
  return n;
}

// The starts of [at, n) whose probes all stay inside, a byte at a time;
// those past n take every byte.
[[nodiscard]] inline PositionBits bucket_starts_tail(const LiteralBuckets& b, const char* p, std::size_t n,
                                                     std::size_t at) {
  for (; at < n; ++at) {
    std::uint64_t bits = 0;
    const std::size_t end = n - at < 64 ? n : at + 64;
    for (std::size_t s = at; s < end; ++s) {
      std::uint8_t in = 0xFF;
      for (std::size_t k = 0; k < b.count && s + k < n; ++k) {
        const auto c = static_cast<unsigned char>(p[s + k]);
        in &= static_cast<std::uint8_t>(b.low[k][c & 15] & b.high[k][c >> 4]);
      }
      bits |= std::uint64_t{in != 0} << (s - at);
    }
    if (bits != 0) return {at, bits, end};
    at = end - 1;
  }
  return {n, 0, n};
}

// find_bucket_starts:
//   for each 64 starts whose probes stay inside:
//     in = all buckets; for each probe k: v = the bytes at start + k
//       in &= low_k[v & 15] & high_k[v >> 4] (two table lookups)
//     the starts where some bucket is left, if any
//   then a start at a time, a probe past n taking every byte
// The bucket of a start is left for the caller to find (bucket_bits): it
// has the tables, and most candidates are confirmed or dropped at once.
template <class Isa, std::size_t N>
TRAWL_KERNEL PositionBits bucket_steps(const LiteralBuckets& b, const char* p, std::size_t n, std::size_t at) {
  using V = typename Isa::V;
  V low[N];
  V high[N];
  for (std::size_t k = 0; k < N; ++k) {
    low[k] = Isa::table(b.low[k]);
    high[k] = Isa::table(b.high[k]);
  }
  const V nibble = Isa::splat(0x0F);
  const V zero = Isa::splat(0);
  for (; at + 64 + N - 1 <= n; at += 64) {
    V none[64 / Isa::W];
    for (std::size_t j = 0; j < 64 / Isa::W; ++j) {
      const V v0 = Isa::load(p + at + j * Isa::W);
      V in = Isa::lookup(low[0], v0 & nibble) & Isa::lookup(high[0], (v0 >> 4) & nibble);
      for (std::size_t k = 1; k < N; ++k) {
        const V v = Isa::load(p + at + j * Isa::W + k);
        in &= Isa::lookup(low[k], v & nibble) & Isa::lookup(high[k], (v >> 4) & nibble);
      }
      none[j] = Isa::eq(in, zero);
    }
    if (const std::uint64_t bits = ~Isa::bits64(none); __builtin_expect(bits != 0, 0)) return {at, bits, at + 64};
  }
  return bucket_starts_tail(b, p, n, at);
}

template <class Isa>
TRAWL_KERNEL PositionBits find_bucket_starts(const LiteralBuckets& b, const char* p, std::size_t n, std::size_t at) {
  switch (b.count) {
    case 1: return bucket_steps<Isa, 1>(b, p, n, at);
    case 2: return bucket_steps<Isa, 2>(b, p, n, at);
    default: return bucket_steps<Isa, 3>(b, p, n, at);
  }
}

// The kernels of a set; without SETS (a set with no table lookup) those of
// byte sets are left out, for the caller to fill in.
template <class Isa, bool SETS = true>
constexpr Kernels kernel_table(VectorLevel level) {
  Kernels table{level,
                &line_marks<Isa>,
                &first_stop<Isa>,
                &line_feeds_to_long_line<Isa>,
                &bare_line_ends<Isa>,
                &next_line_feeds<Isa>,
                &find_probe_pair<Isa>,
                nullptr,
                nullptr,
                nullptr};
  if constexpr (SETS) {
    table.find_in_sets = &find_in_sets<Isa>;
    table.find_byte_pair = &find_byte_pair<Isa>;
    table.find_bucket_starts = &find_bucket_starts<Isa>;
  }
  return table;
}

}  // namespace
}  // namespace trawl
