#include "front/parallel_search.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "front/printer.h"
#include "front/searcher.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/range_input.h"

namespace trawl {
namespace {

// A file is cut into at most this many ranges (larger ones for a larger
// file), so that what is kept per range stays small.
constexpr std::uint64_t RANGES_MAX = 1 << 16;

// What a write gives when its unit is given up on: its search then ends as
// after a failed write, and nobody reads what it wrote.
constexpr int GIVEN_UP = ECANCELED;

struct FileJob {
  std::string_view name;
  std::unique_ptr<InputStream> input;  // none: it could not be opened
  std::size_t ranges = 1;              // 1: read whole, in order
  std::uint64_t range_size = 0;
  // The lowest range known to end the file: later ones are given up on.
  std::atomic<std::size_t> end_hint{SIZE_MAX};
  // Under the lock. Line numbers (only when they are written): the records
  // before each range, known for ranges up to `counted_prefix`.
  std::vector<std::uint64_t> records;  // of each range, once counted
  std::vector<std::uint64_t> before;   // before each range up to counted_prefix
  std::vector<bool> counted;
  std::size_t counted_prefix = 0;
  // Under the lock, in the order of the output.
  std::int64_t count = 0;
  bool ended = false;  // nothing more of it is written

  [[nodiscard]] std::optional<std::uint64_t> range_end(std::size_t range) const {
    if (range + 1 >= ranges) return std::nullopt;
    return (range + 1) * range_size;
  }
};

// Output written before its unit's turn came, in blocks that hold no more
// than they were asked to, so that the budget is what is kept.
struct Kept {
  static constexpr std::size_t BLOCK = OUTPUT_BUFFER_SIZE;
  std::vector<std::string> blocks;
  std::size_t size = 0;

  void append(std::string_view bytes) {
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < bytes.size()) {
      blocks.emplace_back();
      blocks.back().reserve(std::max(bytes.size(), BLOCK));
    }
    blocks.back().append(bytes);
    size += bytes.size();
  }
  [[nodiscard]] bool empty() const { return size == 0; }
  // Sends every block on; false when a write failed.
  bool send(Output& out) const {
    for (const std::string& block : blocks) {
      if (!out.send_through(block)) return false;
    }
    return true;
  }
};

struct Unit {
  std::shared_ptr<FileJob> file;
  std::size_t range = 0;
  Kept kept;  // written before its turn came
  InputResult result;
  bool done = false;
};

class UnitOutput;

class Parallel {
 public:
  Parallel(const TemplateList& templates, std::span<const std::string> files, const Options& options,
           Output& out, Output& err, const SearchTuning& tuning, std::size_t threads)
      : templates_(templates),
        files_(files),
        options_(options),
        tuning_(tuning),
        out_(out),
        err_(err),
        printer_(options, files.size(), out),
        window_(2 * threads),
        budget_(std::max<std::size_t>(1, tuning.waiting_output * threads)),
        numbered_(options.number_lines && !options.count_only) {}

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
      }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    if (out_of_memory_) throw std::bad_alloc();
    return outcome_;
  }

 private:
  friend class UnitOutput;
  friend class UnitCancel;

  // One thread's part: units in order until there are none, each searched
  // by this thread's own searcher.
  void work();

  // The next unit, once it is no more than the window ahead of the one
  // whose turn it is; none when all are handed out or the search stopped.
  std::optional<std::pair<Unit*, std::uint64_t>> take() {
    std::unique_lock hold(lock_);
    wait(hold, [&] { return stopped_ || next_ < first_ + window_ || none_left(); });
    if (stopped_ || none_left()) return std::nullopt;
    if (job_ == nullptr || next_range_ == job_->ranges) {
      job_ = open_next();
      next_range_ = 0;
    }
    units_.push_back(Unit{job_, next_range_++, {}, {}, false});
    return std::make_pair(&units_.back(), next_++);
  }

  [[nodiscard]] bool none_left() const {
    return (job_ == nullptr || next_range_ == job_->ranges) && next_file_ == files_.size();
  }

  // Opens the next named file ahead of its turn, and decides how it is cut.
  std::shared_ptr<FileJob> open_next() {
    auto job = std::make_shared<FileJob>();
    job->name = files_[next_file_++];
    job->input = open_input_file(std::string(job->name));
    if (job->input == nullptr) return job;
    const auto size = job->input->positional_size();
    const std::uint64_t range = std::max<std::uint64_t>(tuning_.range_size, 1);
    if (size && *size > range) {
      job->range_size = std::max(range, (*size + RANGES_MAX - 1) / RANGES_MAX);
      job->ranges = static_cast<std::size_t>((*size + job->range_size - 1) / job->range_size);
      if (numbered_) {
        job->records.resize(job->ranges);
        job->before.resize(job->ranges);
        job->counted.resize(job->ranges);
      }
    }
    return job;
  }

  void search_unit(Searcher& searcher, UnitOutput& stream, Output& out, Unit& unit, std::uint64_t number);

  // The records before `range`, once every range before it is counted;
  // none when the range was given up on meanwhile.
  std::optional<std::uint64_t> records_before(FileJob& file, std::size_t range) {
    std::unique_lock hold(lock_);
    wait(hold, [&] { return stopped_ || file.counted_prefix >= range || file.end_hint < range; });
    if (file.counted_prefix < range) return std::nullopt;
    return file.before[range];
  }

  void counted(FileJob& file, std::size_t range, std::uint64_t records) {
    const std::lock_guard hold(lock_);
    file.records[range] = records;
    file.counted[range] = true;
    while (file.counted_prefix + 1 < file.ranges && file.counted[file.counted_prefix]) {
      file.before[file.counted_prefix + 1] = file.before[file.counted_prefix] + file.records[file.counted_prefix];
      ++file.counted_prefix;
    }
    wake();
  }

  // Waits for the turn of unit `number`; false when it is given up on.
  bool wait_turn(const Unit& unit, std::uint64_t number) {
    std::unique_lock hold(lock_);
    wait(hold, [&] { return stopped_ || first_ == number || unit.file->end_hint < unit.range; });
    return !stopped_ && first_ == number;
  }

  // In its turn: whether the unit still writes (no range before it in its
  // file ended the file, and the search goes on).
  [[nodiscard]] bool wanted(const Unit& unit) const {
    return !stopped_.load(std::memory_order_relaxed) && !unit.file->ended;
  }

  // Writes in the turn of the unit that writes. False when output failed
  // (which stops the search) or the search stopped.
  bool send(std::string_view bytes) {
    if (stopped_.load(std::memory_order_relaxed)) return false;
    if (out_.send_through(bytes)) return true;
    const std::lock_guard hold(lock_);
    stop();
    return false;
  }

  bool send_kept(const Kept& kept) {
    if (stopped_.load(std::memory_order_relaxed)) return false;
    if (kept.send(out_)) return true;
    const std::lock_guard hold(lock_);
    stop();
    return false;
  }

  // A unit is done: what follows it goes out as soon as its turn comes.
  void finish(Unit& unit, std::uint64_t number, const InputResult& result) {
    const std::lock_guard hold(lock_);
    unit.result = result;
    unit.done = true;
    if (result.ends_file()) {
      std::size_t hint = unit.file->end_hint.load();
      while (unit.range < hint && !unit.file->end_hint.compare_exchange_weak(hint, unit.range)) {
      }
    }
    // Output failed in this unit's turn: what it selected before that
    // counts, as it would on one core.
    if (stopped_ && !out_of_memory_ && first_ == number && !unit.file->ended) {
      outcome_.selected = outcome_.selected || result.selected;
    }
    while (!stopped_ && !units_.empty() && units_.front().done) {
      end_unit(units_.front());
      units_.pop_front();
      ++first_;
      turn_.store(first_, std::memory_order_release);
    }
    wake();
  }

  // In its turn, under the lock: what the unit kept, then its file's end.
  void end_unit(Unit& unit) {
    FileJob& file = *unit.file;
    if (out_.failed()) {
      stop();
      return;
    }
    if (file.ended) {
      release(unit);
      return;
    }
    const bool sent = unit.kept.send(out_);
    release(unit);
    if (!sent) {
      outcome_.selected = outcome_.selected || unit.result.selected;
      stop();
      return;
    }
    outcome_.selected = outcome_.selected || unit.result.selected;
    if (file.input == nullptr) {
      file.ended = true;
      cannot_open(file.name, err_, outcome_);
      return;
    }
    file.count += unit.result.count;
    if (unit.result.ends_file() || unit.range + 1 == file.ranges) {
      file.ended = true;
      end_input(unit.result, file.count, file.name, file.name, printer_, out_, err_, outcome_);
    }
  }

  // The output a unit kept is gone (sent, or nobody's).
  void release(Unit& unit) {
    kept_.fetch_sub(unit.kept.size, std::memory_order_relaxed);
    unit.kept = Kept();
  }

  // Under the lock.
  void stop() {
    stopped_ = true;
    wake();
  }

  // Every wait is for something that changes under the lock, and a thread
  // that changes it wakes the waiters, if there are any: most changes
  // (a unit done, a range counted) have none, and a wake is a system call.
  template <class Ready>
  void wait(std::unique_lock<std::mutex>& hold, Ready ready) {
    while (!ready()) {
      ++waiting_;
      changed_.wait(hold);
      --waiting_;
    }
  }
  void wake() {
    if (waiting_ != 0) changed_.notify_all();
  }

  const TemplateList& templates_;
  std::span<const std::string> files_;
  const Options& options_;
  const SearchTuning& tuning_;
  Output& out_;
  Output& err_;
  Printer printer_;
  const std::size_t window_;  // units handed out ahead of the turn, at most
  const std::size_t budget_;  // output all units keep before their turn, at most
  const bool numbered_;       // line numbers are written

  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t waiting_ = 0;  // threads in wait()
  // Under the lock: units handed out and not yet ended, from the one whose
  // turn it is (numbered first_) on; the next number to hand out.
  std::deque<Unit> units_;
  std::uint64_t first_ = 0;
  std::uint64_t next_ = 0;
  std::shared_ptr<FileJob> job_;  // the file being handed out
  std::size_t next_range_ = 0;
  std::size_t next_file_ = 0;
  bool out_of_memory_ = false;
  SearchOutcome outcome_;
  // first_, for a unit to see its turn come without the lock.
  std::atomic<std::uint64_t> turn_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<std::size_t> kept_{0};  // output kept by all units
};

// A unit's standard output: kept while its turn has not come, straight
// out once it has.
class UnitOutput final : public OutputStream {
 public:
  explicit UnitOutput(Parallel& search) : search_(search) {}

  void start(Unit& unit, std::uint64_t number) {
    unit_ = &unit;
    number_ = number;
    in_turn_ = false;
  }

  int write(std::string_view bytes) override {
    if (!in_turn_) {
      if (search_.turn_.load(std::memory_order_acquire) != number_) {
        // Room is taken before the bytes are kept, so that units ahead
        // never keep more than the budget between them.
        if (search_.kept_.fetch_add(bytes.size(), std::memory_order_relaxed) + bytes.size() <= search_.budget_) {
          unit_->kept.append(bytes);
          return 0;
        }
        search_.kept_.fetch_sub(bytes.size(), std::memory_order_relaxed);
        if (!search_.wait_turn(*unit_, number_)) return GIVEN_UP;
      }
      if (!search_.wanted(*unit_)) return GIVEN_UP;
      in_turn_ = true;
      if (!unit_->kept.empty()) {
        const bool sent = search_.send_kept(unit_->kept);
        search_.release(*unit_);
        if (!sent) return GIVEN_UP;
      }
    }
    return search_.send(bytes) ? 0 : GIVEN_UP;
  }

  [[nodiscard]] bool interactive() const override { return search_.out_.line_buffered(); }

 private:
  Parallel& search_;
  Unit* unit_ = nullptr;
  std::uint64_t number_ = 0;
  bool in_turn_ = false;
};

class UnitCancel final : public Cancel {
 public:
  UnitCancel(const Parallel& search, const Unit& unit) : search_(search), unit_(unit) {}
  [[nodiscard]] bool cancelled() const override {
    return search_.stopped_.load(std::memory_order_relaxed) ||
           unit_.file->end_hint.load(std::memory_order_relaxed) < unit_.range;
  }

 private:
  const Parallel& search_;
  const Unit& unit_;
};

void Parallel::work() {
  try {
    Searcher searcher(templates_, options_, files_.size(), tuning_);
    UnitOutput stream(*this);
    Output out(stream);
    while (const auto taken = take()) search_unit(searcher, stream, out, *taken->first, taken->second);
  } catch (const std::bad_alloc&) {
    const std::lock_guard hold(lock_);
    out_of_memory_ = true;
    stop();
  }
}

void Parallel::search_unit(Searcher& searcher, UnitOutput& stream, Output& out, Unit& unit,
                           std::uint64_t number) {
  FileJob& file = *unit.file;
  InputResult result;
  if (file.input != nullptr) {
    const UnitCancel cancel(*this, unit);
    stream.start(unit, number);
    out.reset();
    if (file.ranges == 1) {
      result = searcher.search(*file.input, file.name, 1, out, &cancel);
    } else {
      const std::uint64_t from = unit.range * file.range_size;
      const auto to = file.range_end(unit.range);
      std::optional<std::uint64_t> before = 0;
      if (numbered_) {
        // The last range's records are nobody's line numbers.
        if (to) {
          RangeInput counting(*file.input, from, to);
          counted(file, unit.range, searcher.count_records(counting, &cancel).records);
        }
        before = records_before(file, unit.range);
      }
      if (before) {
        RangeInput range(*file.input, from, to);
        result = searcher.search(range, file.name, static_cast<std::int64_t>(*before) + 1, out, &cancel);
        result.ended_short = range.ended_short();
      } else {
        result.cancelled = true;
      }
    }
    out.flush();
  }
  finish(unit, number, result);
}

}  // namespace

SearchOutcome parallel_search(const TemplateList& templates, std::span<const std::string> files,
                              const Options& options, Output& out, Output& err, const SearchTuning& tuning,
                              std::size_t threads) {
  Parallel search(templates, files, options, out, err, tuning, threads);
  return search.run(threads);
}

}  // namespace trawl
