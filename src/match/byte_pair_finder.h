// PERF: a scan for the next place where some pair of byte sets stands, a
// byte of the first set followed by one of the second (a set of every byte
// makes a single set), 64 places a step where the processor has AVX2. The
// pairs go into eight groups; each byte's two nibbles look up one bit mask
// each for the first sets and for the second, a bit per group, and a place
// where one group's bit is in all four masks may hold that group's pair.
// A group stands for all the pairs in it together and for a box of high
// and low nibbles around each set, so the scan may stop where no pair
// stands, never passes over one that does.
// Tested by tests/unit/byte_pair_finder_test.cpp (against the first place a
// pair stands) and through the DFA engine's tables.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>

namespace trawl {

struct BytePair {
  std::bitset<256> first;
  std::bitset<256> second;
};

class BytePairFinder {
 public:
  static constexpr std::size_t GROUPS = 8;

  BytePairFinder() = default;
  // Pair i goes into group i % GROUPS.
  explicit BytePairFinder(std::span<const BytePair> pairs);

  // The first offset in [at, size) where some pair may stand, its second
  // byte at the next offset; `size` when there is none. data[size] is read.
  [[nodiscard]] std::size_t find(const char* data, std::size_t size, std::size_t at) const;

 private:
  BytePair groups_[GROUPS];
  std::size_t group_count_ = 0;
  // Each nibble's groups, in both halves of a vector.
  alignas(32) std::uint8_t first_low_[32] = {};
  alignas(32) std::uint8_t first_high_[32] = {};
  alignas(32) std::uint8_t second_low_[32] = {};
  alignas(32) std::uint8_t second_high_[32] = {};
  bool avx2_ = false;
};

}  // namespace trawl
