/*
 * Folds the pairs into groups at construction and turns each group's two sets into nibble masks,
 * which find() then only passes to the kernel chosen for the level.
 */
#include "match/block/byte_pair_finder.h"

namespace trawl {
namespace {

// The nibble masks of one set for group bit `bit`.
void add_set(const std::bitset<256>& set, std::uint8_t bit, std::uint8_t* low, std::uint8_t* high) {
  for (std::size_t b = 0; b < 256; ++b) {
    if (!set[b]) continue;
    // Bytes 0x41 and 0x52 in one group set low[1], low[2], high[4] and high[5], so 0x42 and 0x51
    // pass as well.
    low[b & 15] |= bit;
    high[b >> 4] |= bit;
  }
}

}  // namespace

BytePairFinder::BytePairFinder(std::span<const BytePair> pairs, VectorLevel level) : kernels_(&kernels_for(level)) {
  BytePair groups[GROUPS];
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // Pairs 0 and 8 share group 0, so a first byte of one before a second byte of the other also
    // stops the scan.
    BytePair& group = groups[i % GROUPS];
    group.first |= pairs[i].first;
    group.second |= pairs[i].second;
  }
  const std::size_t group_count = pairs.size() < GROUPS ? pairs.size() : GROUPS;
  for (std::size_t g = 0; g < group_count; ++g) {
    const auto bit = static_cast<std::uint8_t>(1u << g);
    add_set(groups[g].first, bit, tables_.first_low, tables_.first_high);
    add_set(groups[g].second, bit, tables_.second_low, tables_.second_high);
  }
}

std::size_t BytePairFinder::find(const char* data, std::size_t size, std::size_t at) const {
  return kernels_->find_byte_pair(tables_, data, size, at);
}

}  // namespace trawl
