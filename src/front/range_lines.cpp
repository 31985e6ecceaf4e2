/*
 * Keeps a running sum of the ranges' record counts, which threads may report in any order; each
 * report, made or left open, wakes the waiters to look again for their sum or for a count to take
 * over.
 */
#include "front/range_lines.h"

namespace trawl {

void RangeLines::prepare(std::size_t ranges) {
  records_.resize(ranges);
  before_.resize(ranges);
  counts_.resize(ranges, Count::NOT_YET);
}

void RangeLines::counted(SearchLock& lock, std::size_t range, std::uint64_t records) {
  const SearchLock::Hold hold = lock.locked();
  records_[range] = records;
  counts_[range] = Count::DONE;
  const std::size_t ranges = records_.size();
  // With three ranges and counts of 5 and 7 for the first two, nothing moves if the 7 comes first;
  // once the 5 is in, before_ is 0, 5, 12. The last range has no slot after it to fill.
  while (counted_prefix_ + 1 < ranges && counts_[counted_prefix_] == Count::DONE) {
    before_[counted_prefix_ + 1] = before_[counted_prefix_] + records_[counted_prefix_];
    ++counted_prefix_;
  }
  lock.wake(Wait::COUNTED);
}

void RangeLines::leave_open(SearchLock& lock, std::size_t range) {
  const SearchLock::Hold hold = lock.locked();
  counts_[range] = Count::OPEN;
  lock.wake(Wait::COUNTED);
}

void RangeLines::not_counted(SearchLock& lock, std::size_t range) {
  const SearchLock::Hold hold = lock.locked();
  counts_[range] = Count::OPEN;
  lock.wake(Wait::COUNTED);
}

RangeLines::Before RangeLines::records_before(SearchLock& lock, std::size_t range,
                                              const std::atomic<std::size_t>& end_hint) {
  SearchLock::Hold hold = lock.locked();
  std::optional<std::size_t> open;
  lock.wait(Wait::COUNTED, hold, [&] {
    if (counted_prefix_ >= range || end_hint < range) return true;
    for (std::size_t i = counted_prefix_; i < range; ++i) {
      if (counts_[i] == Count::OPEN) {
        open = i;
        return true;
      }
    }
    return false;
  });
  if (open) {
    // Marked under the same hold that found it open, so that no second waiter takes the same
    // count.
    counts_[*open] = Count::TAKEN;
    return {std::nullopt, open};
  }
  if (counted_prefix_ < range) return {};
  return {before_[range], std::nullopt};
}

}  // namespace trawl
