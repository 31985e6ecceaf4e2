// The work of the search on several threads, in units numbered in the
// order of the output: a file, or one range of a large regular file
// (platform/range_input.h). Threads take units in order, a bounded number
// ahead of the one whose turn it is; the thread that takes a file's first
// unit opens the file and decides how it is cut, and the file's other
// ranges are handed out from then on, before the files after it. A unit
// that is done stays in the queue until its turn comes and the thread that
// writes takes it out (front/ordered_output.h).
// Tested by tests/unit/parallel_test.cpp and the end-to-end fault cases.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "front/kept_output.h"
#include "front/search_input.h"
#include "front/range_lines.h"
#include "front/search_lock.h"
#include "front/search_tuning.h"
#include "front/searcher.h"
#include "platform/input.h"
#include "platform/range_input.h"

namespace trawl {

// A unit's place in the output: its file's place among the names, then its
// range's place in the file.
using Key = std::uint64_t;
inline constexpr unsigned RANGE_BITS = 16;
// A file is cut into at most this many ranges (larger ones for a larger
// file), so that the bookkeeping of a file stays small.
inline constexpr std::uint64_t RANGES_MAX = std::uint64_t{1} << RANGE_BITS;

constexpr Key key_of(std::size_t file, std::size_t range) {
  return (static_cast<Key>(file) << RANGE_BITS) | range;
}

// One of the files the threads may hold open at once: taken when the
// file's first unit is handed out, given back when it is closed (or could
// not be opened).
class OpenSlot {
 public:
  OpenSlot() = default;
  OpenSlot(const OpenSlot&) = delete;
  OpenSlot& operator=(const OpenSlot&) = delete;
  ~OpenSlot() { give_back(); }
  // Takes one of `open`, counted already.
  void take(std::atomic<std::size_t>& open) { open_ = &open; }
  [[nodiscard]] bool held() const { return open_ != nullptr; }
  void give_back() {
    if (open_ != nullptr) open_->fetch_sub(1, std::memory_order_relaxed);
    open_ = nullptr;
  }

 private:
  std::atomic<std::size_t>* open_ = nullptr;
};

struct FileJob {
  // Set when its first unit is handed out, under the lock.
  std::size_t index = 0;  // among the names
  std::string_view name;
  OpenSlot slot;  // given back after the input below is closed
  // Set by the thread that opens it, before any other thread sees it.
  std::unique_ptr<InputStream> input;
  NotSearched not_searched = NotSearched::NO;
  int open_error = 0;  // the errno value of an open that failed
  std::uint64_t range_size = 0;
  // Set once, under the lock, by the thread that opens it; read by whoever
  // holds a unit of it.
  std::size_t ranges = 1;  // 1: read whole, in order
  // The lowest range known to end the file: later ones are given up on.
  // Atomic: lowered under the lock when a unit that ends the file is done,
  // read without it by the units after.
  std::atomic<std::size_t> end_hint{SIZE_MAX};
  RangeLines lines;  // line numbers, only when they are written; guarded within
  LineRuns runs;     // what its ranges know of lines that run across them; guarded within
  std::size_t next_range = 1;  // guarded by the lock: the next range to hand out
  std::int64_t count = 0;  // owned by the thread that writes, in the order of the output
  // Nothing more of it is written. Atomic: set by the thread that writes,
  // read in their turn by the units of the file that write themselves.
  std::atomic<bool> ended{false};

  [[nodiscard]] std::optional<std::uint64_t> range_end(std::size_t range) const {
    if (range + 1 >= ranges) return std::nullopt;
    return (range + 1) * range_size;
  }
  // `range` ends the file: the ranges after it are given up on.
  void ends_at(std::size_t range) {
    std::size_t hint = end_hint.load();
    while (range < hint && !end_hint.compare_exchange_weak(hint, range)) {
    }
  }
};

struct Unit {
  // Set when it is handed out, under the lock; then read by the thread
  // that searches it and the thread that writes it.
  std::shared_ptr<FileJob> file;
  std::size_t range = 0;
  // The last range it covers: the ranges after `range` up to it were known
  // to hold no line start when it was handed out (a line runs across them),
  // so they are searched with it, as one range, rather than each alone.
  std::size_t last_range = 0;
  Key order = 0;  // its place in the output
  // Bytes it wrote, kept or not: owned by the thread that searches it.
  std::uint64_t written = 0;
  // Owned by the thread that searches it, then by the thread that writes
  // it: written before its turn came.
  Kept kept;
  // Guarded by the lock until it is done; read by the thread that writes.
  InputResult result;
  bool done = false;  // guarded by the lock
  [[nodiscard]] Key key() const { return order; }
};

// A thread's next unit and the file it may open, made before the lock is
// taken: the lock is then held for moving pointers only, not for the
// allocator, since every thread takes it once or twice a unit.
struct Spare {
  std::unique_ptr<Unit> unit;
  std::shared_ptr<FileJob> file;
  void refill() {
    if (!unit) unit = std::make_unique<Unit>();
    if (!file) file = std::make_shared<FileJob>();
  }
};

class WorkQueue {
 public:
  // `out` is standard output, which no file searched may be; `open_files`
  // is how many files the threads may hold open at once; `budget` is the
  // output the units ahead of the turn may keep between them.
  WorkQueue(std::span<const std::string> files, std::size_t threads, SearchLock& lock, const Output& out,
            std::size_t open_files, std::size_t budget);

  // Units handed out and not yet ended, at most (the one whose turn it is
  // may come on top).
  [[nodiscard]] std::size_t window() const { return window_ + ranges_ahead_most_; }

  // The lock held: whether a thread may take a unit now, the turn being at
  // `turn`. Also when there is nothing left to hand out (and no file being
  // opened may yet be cut into ranges): the thread then takes none.
  [[nodiscard]] bool ready(Key turn) const;

  // The lock held: the next unit, made of `spare`: the next range of the
  // first file being cut, else the next file, not yet opened. None when all
  // are handed out.
  Unit* hand_out(Spare& spare);

  // Opens the file of the unit that takes its first range, and decides how
  // it is cut (its line numbers made room for under `numbered`). Takes the
  // lock for a file that is cut, and when the system had no descriptor for
  // it: the threads then hold fewer files from now on.
  void open(const std::shared_ptr<FileJob>& job, const SearchTuning& tuning, bool numbered);

  // The file of a unit read whole is read: it is closed at once.
  static void close(FileJob& file);

  // The lock held: `unit` is done (its result set).
  void done(const Unit& unit);

  // The lock held: moves the done units from the one at `turn` on, in
  // order, into `batch`, and gives the key of the unit after them.
  Key take_done(Key turn, std::vector<std::unique_ptr<Unit>>& batch);

 private:
  [[nodiscard]] std::optional<Key> next_key() const;
  // The lock held: ranges but the first of a file that may be out at once.
  [[nodiscard]] std::size_t ranges_ahead() const;

  SearchLock& lock_;
  const Output& out_;
  const std::span<const std::string> files_;
  const std::size_t window_;
  // Ranges but the first of a file, handed out and not ended, at most,
  // until the ranges done say that they write little.
  const std::size_t ranges_ahead_;
  const std::size_t ranges_ahead_most_;  // ranges that write little
  const std::size_t budget_;

  // Units handed out and not yet ended, in the order of the output.
  std::deque<std::pair<Key, std::unique_ptr<Unit>>> units_;  // guarded by lock_
  // Files being cut whose ranges are not all handed out, in order.
  std::deque<std::shared_ptr<FileJob>> cutting_;  // guarded by lock_
  std::size_t next_file_ = 0;   // guarded by lock_: the next file to hand out
  std::size_t opening_ = 0;     // guarded by lock_: files handed out and not yet opened
  std::size_t ranges_out_ = 0;  // guarded by lock_: ranges but the first handed out and not yet ended
  std::uint64_t ranges_done_ = 0;     // guarded by lock_: ranges of files cut, done
  std::uint64_t ranges_written_ = 0;  // guarded by lock_: the bytes they wrote
  // Files handed out and not yet closed: taken under lock_ as a file is
  // handed out, given back without it as it is closed (the lock is taken
  // and the waiters for room are woken after that, whoever closes it).
  std::atomic<std::size_t> files_open_{0};
  // At most that many, one of them kept for the file whose turn it is:
  // the files ahead of the turn can't hold every one, so the turn always
  // gets a file open and the search goes on, on one file at a time if it
  // must, as the search on one core does.
  std::size_t open_slots_;  // guarded by lock_
};

}  // namespace trawl
