// The byte-set scan against a one-line oracle (the first byte of the set):
// it may stop at a byte outside the set, before the first inside it, never
// pass over one. Sets of one byte, of ranges, of high bytes and of more
// high nibbles than the scan has groups, each at every start offset of a
// text long enough for whole vector steps and a tail; seeded.
#include <gtest/gtest.h>

#include <bitset>
#include <random>
#include <string>

#include "match/byte_set_finder.h"

namespace trawl {
namespace {

std::size_t first_member(const std::string& text, std::size_t at, const std::bitset<256>& set) {
  for (; at < text.size(); ++at) {
    if (set[static_cast<unsigned char>(text[at])]) return at;
  }
  return text.size();
}

TEST(ByteSetFinderTest, NeverPassesOverAMember) {
  std::mt19937 random(20261224);
  std::vector<std::bitset<256>> sets;
  std::bitset<256> one;
  one.set('q');
  sets.push_back(one);
  std::bitset<256> digits;
  for (int c = '0'; c <= '9'; ++c) digits.set(static_cast<std::size_t>(c));
  sets.push_back(digits);
  std::bitset<256> high;
  for (int c = 0xE0; c <= 0xFF; ++c) high.set(static_cast<std::size_t>(c));
  sets.push_back(high);
  // A byte in each high nibble, each with other low nibbles: more groups
  // than the scan has.
  std::bitset<256> spread;
  for (std::size_t h = 0; h < 16; ++h) spread.set(h * 16 + h);
  sets.push_back(spread);
  for (int i = 0; i < 20; ++i) {
    std::bitset<256> any;
    for (int n = 0; n < 1 + i % 5; ++n) any.set(random() % 256);
    sets.push_back(any);
  }
  for (std::size_t k = 0; k < sets.size(); ++k) {
    const std::bitset<256>& set = sets[k];
    const ByteSetFinder finder(set);
    for (int round = 0; round < 20; ++round) {
      // Members seldom, so that whole vector steps pass over none.
      std::string text(200 + random() % 100, '\0');
      for (char& c : text) {
        do {
          c = static_cast<char>(random() % 256);
        } while (set[static_cast<unsigned char>(c)] && random() % 64 != 0);
      }
      for (std::size_t at = 0; at <= text.size(); ++at) {
        const std::size_t found = finder.find(text.data(), text.size(), at);
        const std::size_t want = first_member(text, at, set);
        EXPECT_GE(found, at) << "set " << k << " round " << round;
        EXPECT_LE(found, want) << "set " << k << " round " << round << " from " << at;
        if (found < text.size() && found < want) {
          // A byte outside the set may stop it only where the nibble groups
          // merge: never for sets of eight high nibbles or fewer.
          EXPECT_EQ(k, 3u) << "set " << k << " stops at a non-member " << int(static_cast<unsigned char>(text[found]));
        }
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace trawl
