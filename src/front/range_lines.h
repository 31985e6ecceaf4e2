// Line numbers across the ranges of a file. A range's first record is
// numbered after the records of every range before it, so each range first
// counts its own records (by the record rules, as the reader reads them)
// and then waits until the ranges before it are counted too; only then does
// it search. The last range's records are nobody's line numbers, so it is
// never counted. Only a search that writes line numbers does any of this.
// Tested by tests/unit/parallel_test.cpp and the end-to-end fault cases
// (hundreds of ranges under -n).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "front/search_lock.h"

namespace trawl {

// One file's counts, shared by the threads that search its ranges.
class RangeLines {
 public:
  // Room for `ranges` ranges, made before any other thread sees the file.
  void prepare(std::size_t ranges);

  // `range` holds `records` records; the ranges after it may now know
  // theirs. Takes the lock.
  void counted(SearchLock& lock, std::size_t range, std::uint64_t records);

  // The records before `range`, once every range before it is counted;
  // none when it was given up on before they were: a range before it ended
  // the file (`end_hint` fell below `range`), or the search stopped. Takes
  // the lock.
  [[nodiscard]] std::optional<std::uint64_t> records_before(SearchLock& lock, std::size_t range,
                                                            const std::atomic<std::size_t>& end_hint);

 private:
  std::vector<std::uint64_t> records_;  // guarded by the lock: of each range, once counted
  std::vector<std::uint64_t> before_;   // guarded by the lock: before each range up to counted_prefix_
  std::vector<bool> counted_;           // guarded by the lock
  std::size_t counted_prefix_ = 0;      // guarded by the lock: ranges before it are all counted
};

}  // namespace trawl
