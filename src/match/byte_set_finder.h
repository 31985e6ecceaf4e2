// PERF: a scan for the next byte of a set, 64 bytes a step where the
// processor has AVX2: each byte's two nibbles look up one bit mask each
// (the low nibble's and the high nibble's), and a byte whose two masks
// share a bit may be in the set. High nibbles with the same low nibbles
// share a bit; past eight such groups the last bit stands for the rest
// together, so the scan may stop at a byte outside the set, never passes
// over one inside it.
// Tested by tests/unit/block_engine_test.cpp through the DFA engine, whose
// tables hold sets of each kind, and by the whole-run differential tests.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace trawl {

class ByteSetFinder {
 public:
  ByteSetFinder() = default;
  explicit ByteSetFinder(const std::bitset<256>& members);

  // The first offset in [at, size) whose byte may be in the set; `size`
  // when there is none.
  [[nodiscard]] std::size_t find(const char* data, std::size_t size, std::size_t at) const;

 private:
  std::bitset<256> members_;
  alignas(32) std::uint8_t low_[32] = {};   // each low nibble's groups, in both halves of a vector
  alignas(32) std::uint8_t high_[32] = {};  // each high nibble's group
  bool avx2_ = false;
};

}  // namespace trawl
