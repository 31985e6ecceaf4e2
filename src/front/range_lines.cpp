#include "front/range_lines.h"

namespace trawl {

void RangeLines::prepare(std::size_t ranges) {
  records_.resize(ranges);
  before_.resize(ranges);
  counted_.resize(ranges);
}

void RangeLines::counted(SearchLock& lock, std::size_t range, std::uint64_t records) {
  const SearchLock::Hold hold = lock.locked();
  records_[range] = records;
  counted_[range] = true;
  const std::size_t ranges = records_.size();
  while (counted_prefix_ + 1 < ranges && counted_[counted_prefix_]) {
    before_[counted_prefix_ + 1] = before_[counted_prefix_] + records_[counted_prefix_];
    ++counted_prefix_;
  }
  lock.wake(Wait::COUNTED);
}

std::optional<std::uint64_t> RangeLines::records_before(SearchLock& lock, std::size_t range,
                                                        const std::atomic<std::size_t>& end_hint) {
  SearchLock::Hold hold = lock.locked();
  lock.wait(Wait::COUNTED, hold, [&] { return counted_prefix_ >= range || end_hint < range; });
  if (counted_prefix_ < range) return std::nullopt;
  return before_[range];
}

}  // namespace trawl
