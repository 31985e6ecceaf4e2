// PERF: a scan for the next place where some pair of byte sets stands, a
// byte of the first set followed by one of the second (a set of every byte
// makes a single set), 64 places a step (the byte-pair kernel,
// platform/kernels.h). The pairs go into eight groups; each byte's two nibbles look up one bit mask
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

#include "platform/kernels.h"

namespace trawl {

struct BytePair {
  std::bitset<256> first;
  std::bitset<256> second;
};

class BytePairFinder {
 public:
  static constexpr std::size_t GROUPS = 8;

  BytePairFinder() = default;
  // Pair i goes into group i % GROUPS; the scan runs at `level`.
  BytePairFinder(std::span<const BytePair> pairs, VectorLevel level);

  // The first offset in [at, size) where some pair may stand, its second
  // byte at the next offset; `size` when there is none. data[size] is read.
  [[nodiscard]] std::size_t find(const char* data, std::size_t size, std::size_t at) const;

 private:
  const Kernels* kernels_ = &kernels_for(VectorLevel::SCALAR);
  PairTables tables_;  // each nibble's groups
};

}  // namespace trawl
