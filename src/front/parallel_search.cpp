#include "front/parallel_search.h"

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "front/ordered_output.h"
#include "front/search_lock.h"
#include "front/searcher.h"
#include "front/work_queue.h"
#include "platform/descriptors.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/range_input.h"
#include "platform/signals.h"

namespace trawl {
namespace {

class Parallel {
 public:
  Parallel(const TemplateList& templates, std::span<const std::string> files, const Options& options,
           Output& out, Output& err, const SearchTuning& tuning, std::size_t threads)
      : templates_(templates),
        files_(files),
        options_(options),
        tuning_(tuning),
        engine_(block_engine_for(templates, options, tuning)),
        numbered_(options.number_lines && !options.count_only),
        queue_(files, threads, lock_, out, tuning.open_files, tuning.waiting_output * threads),
        output_(lock_, options, files.size(), out, err, tuning.waiting_output * threads, queue_.window()) {}

  // Memory, on threads: a thread that can't be started for want of memory
  // is one thread fewer, as below. Memory that runs out in a thread's
  // search stops every thread (see work()); once all are joined, the
  // failure is thrown again here, on the thread that called the search, and
  // so ends the run as it would on one core (the memory policy in
  // front/run.cpp): the output of the units whose turn came is out, "Not
  // enough memory" follows it, and the status is 2.
  SearchOutcome run(std::size_t threads) {
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) {
      // Fewer threads than asked (the system would not give more) only
      // make the search slower.
      try {
        helpers.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      } catch (const std::bad_alloc&) {
        break;  // the threads already running must be joined first
      }
    }
    {
      const SearchLock::Hold hold = lock_.locked();
      threads_started_ = helpers.size() + 1;
      lock_.wake(Wait::ROOM);
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    if (out_of_memory_) throw std::bad_alloc();
    return output_.outcome();
  }

 private:
  // One thread's part: units in order until there are none, each searched
  // by this thread's own searcher.
  void work();

  // The next unit; none when all are handed out or the search stopped. It
  // waits while the window is full, unless the unit is the one whose turn
  // it is.
  Unit* take(SearchLock::Hold& hold, Spare& spare) {
    lock_.wait(Wait::ROOM, hold,
               [&] { return threads_ready_ == threads_started_ && queue_.ready(output_.turn()); });
    if (lock_.stopped()) return nullptr;
    return queue_.hand_out(spare);
  }

  // A unit is done: it ends in its turn, and so do the done units after it.
  void finish(SearchLock::Hold& hold, Unit& unit, const InputResult& result) {
    unit.result = result;
    unit.done = true;
    queue_.done(unit);
    if (result.ends_file()) {
      unit.file->ends_at(unit.range);
      // A range that ends its file frees the ranges after it.
      lock_.wake(Wait::TURN);
      lock_.wake(Wait::COUNTED);
    }
    output_.done(hold, unit, out_of_memory_, queue_);
  }

  InputResult search_unit(Searcher& searcher, UnitOutput& stream, Output& out, Unit& unit);
  // The records before `range` of a file that is cut, once its own are
  // counted (or left to another range) and those of every range before it
  // are too, counting any left open meanwhile; none when it is given up on.
  std::optional<std::uint64_t> number_range(Searcher& searcher, FileJob& file, const Unit& unit,
                                            const Cancel& cancel);

  // Read by every thread, changed by none.
  const TemplateList& templates_;
  const std::span<const std::string> files_;
  const Options& options_;
  const SearchTuning& tuning_;
  // Built once and shared by every thread's searcher, each with a scratch
  // of its own; none: the per-record loop alone.
  const std::unique_ptr<const BlockEngine> engine_;
  const bool numbered_;  // line numbers are written

  SearchLock lock_;
  WorkQueue queue_;
  OrderedOutput output_;
  bool out_of_memory_ = false;  // guarded by lock_; read once every thread is joined
  // No file is opened until every thread has made its first allocations:
  // the C library may open a file of the system's for a thread's first one
  // (the count of CPUs online, to size its pools), on any thread, while
  // another opens a file in the descriptors the share counted free. Under
  // a low limit on open files the file would then be reported missing.
  std::size_t threads_started_ = SIZE_MAX;  // guarded by lock_: set once all are started
  std::size_t threads_ready_ = 0;           // guarded by lock_
};

class UnitCancel final : public Cancel {
 public:
  UnitCancel(const SearchLock& lock, const Unit& unit) : lock_(lock), unit_(unit) {}
  [[nodiscard]] bool cancelled() const override {
    return stop_requested() != 0 || lock_.seen_stopped() ||
           unit_.file->end_hint.load(std::memory_order_relaxed) < unit_.range;
  }

 private:
  const SearchLock& lock_;
  const Unit& unit_;
};

// Memory that runs out in this thread's search ends its part: the failure
// is kept under the lock, the search stops, every other thread stops at its
// next look, and run() throws it again once they are all joined. Nothing
// this thread kept is written: its turn never comes.
void Parallel::work() {
  try {
    Searcher searcher(templates_, options_, files_.size(), tuning_, engine_.get());
    UnitOutput stream(output_);
    Output out(stream);
    // A unit's end and the next unit's start are one turn of the lock.
    Spare spare;
    spare.refill();
    SearchLock::Hold hold = lock_.locked();
    ++threads_ready_;
    lock_.wake(Wait::ROOM);
    Unit* unit = take(hold, spare);
    while (unit != nullptr) {
      hold.unlock();
      const InputResult result = search_unit(searcher, stream, out, *unit);
      spare.refill();
      hold = lock_.locked();
      finish(hold, *unit, result);
      unit = take(hold, spare);
    }
  } catch (const std::bad_alloc&) {
    const SearchLock::Hold hold = lock_.locked();
    out_of_memory_ = true;
    lock_.stop();
  }
}

InputResult Parallel::search_unit(Searcher& searcher, UnitOutput& stream, Output& out, Unit& unit) {
  FileJob& file = *unit.file;
  if (unit.range == 0) {
    queue_.open(unit.file, tuning_, numbered_);
    // The system had no descriptor for it, though the share said there was
    // one: in its turn, when the files before it are closed, it has the
    // best chance that the search on one core would have had.
    if (out_of_descriptors(file.open_error) && output_.wait_turn(unit, unit.key())) {
      queue_.open(unit.file, tuning_, numbered_);
    }
  }
  InputResult result;
  if (file.not_searched == NotSearched::NO) {
    const UnitCancel cancel(lock_, unit);
    stream.start(unit);
    out.reset();
    if (file.ranges == 1) {
      UnitWait wait(stream, out);
      result = searcher.search(*file.input, file.name, 1, out, &cancel, &wait);
      // Read whole: nothing else reads it, so it is closed at once.
      WorkQueue::close(file);
    } else {
      const std::uint64_t from = unit.range * file.range_size;
      const auto to = file.range_end(unit.last_range);
      std::optional<std::uint64_t> before = 0;
      if (numbered_) before = number_range(searcher, file, unit, cancel);
      if (before) {
        RangeInput range(*file.input, from, to, &file.runs);
        result = searcher.search(range, file.name, static_cast<std::int64_t>(*before) + 1, out, &cancel);
        result.ended_short = range.ended_short();
      } else {
        result.cancelled = true;
      }
    }
    // Given up on at a signal that asks the run to stop, it is stopped by
    // it: what it wrote is whole lines, and nothing follows it.
    if (result.cancelled && stop_requested() != 0) result.interrupted = true;
    out.flush();
  }
  return result;
}

std::optional<std::uint64_t> Parallel::number_range(Searcher& searcher, FileJob& file, const Unit& unit,
                                                    const Cancel& cancel) {
  const std::size_t range = unit.range;
  // A range the unit covers past its first holds no line start, so its
  // records are the first one's, and none of its own.
  const auto input = [&](std::size_t k) {
    return RangeInput(*file.input, k * file.range_size, file.range_end(k), &file.runs);
  };
  // The last range's records are nobody's line numbers.
  if (file.range_end(unit.last_range)) {
    for (std::size_t k = range + 1; k <= unit.last_range; ++k) file.lines.counted(lock_, k, 0);
    RangeInput counting = input(range);
    counting.give_up_past(file.range_size);
    const std::uint64_t records = searcher.count_records(counting, &cancel).records;
    if (counting.gave_up()) {
      file.lines.leave_open(lock_, range);
    } else {
      file.lines.counted(lock_, range, records);
    }
  }
  for (;;) {
    const RangeLines::Before before = file.lines.records_before(lock_, range, file.end_hint);
    if (!before.count) return before.records;
    RangeInput counting = input(*before.count);
    const std::uint64_t records = searcher.count_records(counting, &cancel).records;
    if (cancel.cancelled()) {
      // Left for another to count; this unit is given up on, and the same
      // count would be given up again.
      file.lines.not_counted(lock_, *before.count);
      return std::nullopt;
    }
    file.lines.counted(lock_, *before.count, records);
  }
}

}  // namespace

SearchOutcome parallel_search(const TemplateList& templates, std::span<const std::string> files,
                              const Options& options, Output& out, Output& err, const SearchTuning& tuning,
                              std::size_t threads) {
  Parallel search(templates, files, options, out, err, tuning, threads);
  return search.run(threads);
}

}  // namespace trawl
