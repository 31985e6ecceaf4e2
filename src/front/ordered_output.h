// The output of the search on several threads, in the order of the units.
// The unit whose turn it is writes straight to standard output; a unit
// ahead keeps what it writes (front/kept_output.h), up to its share of a
// small budget, and then waits for its turn. When a unit ends, what it kept
// goes out in its turn, with what follows it in the order (the file's read
// message and count once its last range is in); a range after the one that
// ended its file (a 0x1A byte, a read error, the first hit under
// names_only) writes nothing. Done units are written with the lock let go,
// the turn held where it was meanwhile, so that a slow reader of the output
// does not stall the threads that search. A failed write stops every
// thread.
// Tested by tests/unit/parallel_test.cpp and the end-to-end fault cases.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "front/options.h"
#include "front/printer.h"
#include "front/search_input.h"
#include "front/search_lock.h"
#include "front/work_queue.h"
#include "platform/input.h"
#include "platform/output.h"

namespace trawl {

class OrderedOutput {
 public:
  OrderedOutput(SearchLock& lock, const Options& options, std::size_t file_count, Output& out, Output& err,
                std::size_t budget, std::size_t window);

  // The lock held: the unit whose turn it is (not always handed out yet).
  [[nodiscard]] Key turn() const { return turn_key_; }

  // The lock held: `unit` is done. When no thread is writing done units,
  // this one writes them, from the one whose turn it is on; `out_of_memory`
  // says why the search stopped, if it did.
  void done(SearchLock::Hold& hold, const Unit& unit, bool out_of_memory, WorkQueue& queue);

  // Once every thread is done.
  [[nodiscard]] SearchOutcome outcome() const { return outcome_; }

  // Waits for the turn of `unit`; false when it is given up on. Takes the
  // lock.
  bool wait_turn(const Unit& unit, Key key);

 private:
  friend class UnitOutput;

  // In its turn: whether the unit still writes (no range before it in its
  // file ended the file, and the search goes on).
  [[nodiscard]] bool wanted(const Unit& unit) const;
  // Writes in the turn of the unit that writes. False when output failed
  // (which stops the search) or the search stopped.
  bool send(std::string_view bytes, bool flush = false);
  bool send_kept(const Kept& kept);
  void write_done_units(SearchLock::Hold& hold, WorkQueue& queue);
  bool end_unit(Unit& unit, SearchOutcome& written);
  void release(Unit& unit);

  SearchLock& lock_;
  // The three below are written in the turn only: by the unit whose turn it
  // is, or by the thread that writes done units, the turn held meanwhile.
  Output& out_;
  Output& err_;       // messages that follow a unit: its file's read error, or that it can't be opened
  Printer printer_;   // its file's count
  const std::size_t budget_;  // output all units keep before their turn, at most

  Key turn_key_ = 0;             // guarded by lock_
  bool writing_ = false;         // guarded by lock_: a thread is writing done units
  SearchOutcome outcome_;        // guarded by lock_
  // The units being ended by the thread that writes, kept between turns so
  // that collecting them does not allocate under the lock; owned by the
  // thread that is writing.
  std::vector<std::unique_ptr<Unit>> batch_;
  // turn_key_, for a unit to see its turn come without the lock; stored
  // under the lock.
  std::atomic<Key> turn_{0};
  // Output kept by all units: taken and given back by each unit without
  // the lock.
  std::atomic<std::size_t> kept_{0};
};

// A unit's standard output: kept while its turn has not come, straight
// out once it has. One per thread, started anew for each unit.
class UnitOutput final : public OutputStream {
 public:
  explicit UnitOutput(OrderedOutput& output) : output_(output) {}

  void start(Unit& unit);
  int write(std::string_view bytes) override;
  [[nodiscard]] bool interactive() const override { return output_.out_.line_buffered(); }

  // Before the unit's input waits: in its turn, what it kept, what `out`
  // holds for it and what standard output holds go out now. Before its
  // turn nothing can.
  [[nodiscard]] bool holds_back(const Output& out) const;
  void send_before_wait(Output& out);

 private:
  OrderedOutput& output_;
  Unit* unit_ = nullptr;
  Key key_ = 0;
  bool in_turn_ = false;
};

// The unit's side of a read that would wait, for the searcher's reader.
class UnitWait final : public ReadWait {
 public:
  UnitWait(UnitOutput& stream, Output& out) : stream_(stream), out_(out) {}
  [[nodiscard]] bool holds_back() const override { return stream_.holds_back(out_); }
  void before_wait() override { stream_.send_before_wait(out_); }

 private:
  UnitOutput& stream_;
  Output& out_;
};

}  // namespace trawl
