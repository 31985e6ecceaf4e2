// The byte-pair scan against a one-line oracle (the first place a pair
// stands): it may stop where none stands, before the first that does, never
// pass over one. Single sets (a second set of every byte), pairs of ranges,
// sets of high bytes, more pairs than the scan has groups, and a pair
// whose second byte is the one past the text; each at every start offset of
// a text long enough for whole vector steps and a tail, at every vector
// level this machine has; seeded.
#include <gtest/gtest.h>

#include <bitset>
#include <random>
#include <string>
#include <vector>

#include "match/block/byte_pair_finder.h"
#include "platform/vector_level.h"

namespace trawl {
namespace {

std::bitset<256> range(int from, int to) {
  std::bitset<256> set;
  for (int c = from; c <= to; ++c) set.set(static_cast<std::size_t>(c));
  return set;
}

bool stands(const std::vector<BytePair>& pairs, const std::string& text, std::size_t at) {
  for (const BytePair& pair : pairs) {
    if (pair.first[static_cast<unsigned char>(text[at])] && pair.second[static_cast<unsigned char>(text[at + 1])])
      return true;
  }
  return false;
}

TEST(BytePairFinderTest, NeverPassesOverAPair) {
  std::mt19937 random(20261224);
  const std::bitset<256> every = std::bitset<256>().set();
  std::vector<std::vector<BytePair>> cases = {
      {{range('q', 'q'), every}},
      {{range('a', 'z'), range('0', '9')}, {range('q', 'q'), range('u', 'u')}},
      {{range(0xE0, 0xFF), every}, {range('\n', '\n'), range('x', 'x')}},
  };
  // More pairs than groups: the groups stand for several together.
  std::vector<BytePair> many;
  for (int i = 0; i < 20; ++i) many.push_back({range('a' + i, 'a' + i), range('0' + i % 10, '0' + i % 10)});
  cases.push_back(many);
  for (int i = 0; i < 12; ++i) {
    std::vector<BytePair> any;
    for (int n = 0; n < 1 + i % 4; ++n) {
      BytePair pair;
      for (int k = 0; k < 1 + i % 3; ++k) pair.first.set(random() % 256);
      if (i % 2 == 0) {
        pair.second = every;
      } else {
        for (int k = 0; k < 3; ++k) pair.second.set(random() % 256);
      }
      any.push_back(pair);
    }
    cases.push_back(any);
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const std::vector<BytePair>& pairs = cases[k];
    for (int round = 0; round < 20; ++round) {
      // Pairs seldom, so that whole vector steps pass over none; one byte
      // more past the text, which the scan reads.
      const std::size_t size = 200 + random() % 100;
      std::string text(size + 1, '\0');
      for (std::size_t i = 0; i <= size; ++i) {
        do {
          text[i] = static_cast<char>(random() % 256);
        } while (i > 0 && stands(pairs, text, i - 1) && random() % 32 != 0);
      }
      std::vector<std::size_t> first(size + 1, size);  // the first place a pair stands from each offset
      for (std::size_t at = size; at-- > 0;) first[at] = stands(pairs, text, at) ? at : first[at + 1];
      for (const VectorLevel level : vector_levels_here()) {
        const BytePairFinder finder(pairs, level);
        for (std::size_t at = 0; at <= size; ++at) {
          const std::size_t found = finder.find(text.data(), size, at);
          EXPECT_GE(found, at) << vector_level_name(level) << " case " << k << " round " << round;
          EXPECT_LE(found, first[at]) << vector_level_name(level) << " case " << k << " round " << round
                                      << " from " << at;
          if (HasFailure()) return;
        }
      }
    }
  }
}

}  // namespace
}  // namespace trawl
