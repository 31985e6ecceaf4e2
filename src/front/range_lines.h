// Line numbers across the ranges of a file. A range's first record is
// numbered after the records of every range before it, so each range first
// counts its own records (by the record rules, as the reader reads them)
// and then waits until the ranges before it are counted too; only then does
// it search. The last range's records are nobody's line numbers, so it is
// never counted. Only a search that writes line numbers does any of this.
//
// A range whose last line runs on far past its end (a line of gigabytes)
// would read that line twice on one thread, once to count and once to
// search. It leaves its count open instead and goes on to search; the
// first later range that needs the count takes the job and counts it on
// its own thread, meanwhile. A count never waits for anything, so the
// ranges that wait for one always see it come.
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

  // `range` leaves its count to whoever needs it first. Takes the lock.
  void leave_open(SearchLock& lock, std::size_t range);
  // The count of `range`, taken by a caller of records_before(), could not
  // be finished (the range was given up on meanwhile). Takes the lock.
  void not_counted(SearchLock& lock, std::size_t range);

  struct Before {
    std::optional<std::uint64_t> records;  // the records before the range
    std::optional<std::size_t> count;      // else a range whose count is now the caller's job
  };
  // The records before `range`, once every range before it is counted;
  // or a count left open before it, for the caller to make and give with
  // counted() (or not_counted()) before it asks again; neither when the
  // range was given up on before they were: a range before it ended the
  // file (`end_hint` fell below `range`), or the search stopped. Takes the
  // lock.
  [[nodiscard]] Before records_before(SearchLock& lock, std::size_t range, const std::atomic<std::size_t>& end_hint);

 private:
  enum class Count : unsigned char { NOT_YET, OPEN, TAKEN, DONE };
  std::vector<std::uint64_t> records_;  // guarded by the lock: of each range, once counted
  std::vector<std::uint64_t> before_;   // guarded by the lock: before each range up to counted_prefix_
  std::vector<Count> counts_;           // guarded by the lock
  std::size_t counted_prefix_ = 0;      // guarded by the lock: ranges before it are all counted
};

}  // namespace trawl
