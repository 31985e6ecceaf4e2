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

// A unit's place in the output: its file's place among the names, then its
// range's place in the file.
using Key = std::uint64_t;
constexpr unsigned RANGE_BITS = 16;
// A file is cut into at most this many ranges (larger ones for a larger
// file), so that the bookkeeping of a file stays small.
constexpr std::uint64_t RANGES_MAX = std::uint64_t{1} << RANGE_BITS;

constexpr Key key_of(std::size_t file, std::size_t range) {
  return (static_cast<Key>(file) << RANGE_BITS) | range;
}

// What a write gives when its unit is given up on: its search then ends as
// after a failed write, and nobody reads what it wrote.
constexpr int GIVEN_UP = ECANCELED;

// Units handed out and not yet ended, per thread, at most: enough that a
// thread seldom waits for room behind a slow file, few enough that what
// they keep stays small.
constexpr std::size_t WINDOW_PER_THREAD = 16;
constexpr std::size_t RANGES_AHEAD_PER_THREAD = 2;
constexpr int LOCK_SPINS = 200;

struct FileJob {
  std::size_t index = 0;  // among the names
  std::string_view name;
  // Set by the thread that opens it, before any other thread sees it.
  std::unique_ptr<InputStream> input;
  bool open_failed = false;
  std::size_t ranges = 1;  // 1: read whole, in order
  std::uint64_t range_size = 0;
  // The lowest range known to end the file: later ones are given up on.
  std::atomic<std::size_t> end_hint{SIZE_MAX};
  // Under the lock. Line numbers (only when they are written): the records
  // before each range, known for ranges up to `counted_prefix`.
  std::vector<std::uint64_t> records;  // of each range, once counted
  std::vector<std::uint64_t> before;   // before each range up to counted_prefix
  std::vector<bool> counted;
  std::size_t counted_prefix = 0;
  std::size_t next_range = 1;  // the next range to hand out
  // In the order of the output, by the thread that writes.
  std::int64_t count = 0;
  std::atomic<bool> ended{false};  // nothing more of it is written

  [[nodiscard]] std::optional<std::uint64_t> range_end(std::size_t range) const {
    if (range + 1 >= ranges) return std::nullopt;
    return (range + 1) * range_size;
  }
};

// Output written before its unit's turn came, in blocks that grow with it,
// so that a unit that keeps little holds little.
struct Kept {
  static constexpr std::size_t BLOCK = OUTPUT_BUFFER_SIZE;
  std::vector<std::string> blocks;
  std::size_t size = 0;

  void append(std::string_view bytes) {
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < bytes.size()) {
      blocks.emplace_back();
      blocks.back().reserve(std::max(bytes.size(), std::min(size, BLOCK)));
    }
    blocks.back().append(bytes);
    size += bytes.size();
  }
  [[nodiscard]] bool empty() const { return size == 0; }
  // Writes every block on; false when a write failed.
  bool send(Output& out) const {
    for (const std::string& block : blocks) out.write(block);
    if (out.line_buffered()) out.flush();
    return !out.failed();
  }
};

struct Unit {
  std::shared_ptr<FileJob> file;
  std::size_t range = 0;
  Key order = 0;  // its place in the output
  Kept kept;  // written before its turn came
  InputResult result;
  bool done = false;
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

class UnitOutput;

class Parallel {
  // The lock held. Letting it go wakes the threads that a change made
  // under it is for, after the lock is free.
  class Hold : public std::unique_lock<std::mutex> {
   public:
    explicit Hold(Parallel& search) : std::unique_lock<std::mutex>(search.lock_, std::defer_lock), search_(&search) {}
    Hold(Hold&&) noexcept = default;
    Hold& operator=(Hold&& other) noexcept {
      if (owns_lock()) unlock();
      std::unique_lock<std::mutex>::operator=(std::move(other));
      search_ = other.search_;
      return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() {
      if (owns_lock()) unlock();
    }
    void lock() { search_->spin_lock(*this); }
    void unlock() {
      Waiters* const all[] = {&search_->room_, &search_->turned_, &search_->counted_};
      bool to_wake[3];
      for (int i = 0; i < 3; ++i) {
        to_wake[i] = all[i]->to_wake;
        all[i]->to_wake = false;
      }
      std::unique_lock<std::mutex>::unlock();
      for (int i = 0; i < 3; ++i) {
        if (to_wake[i]) all[i]->changed.notify_all();
      }
    }

   private:
    Parallel* search_;
  };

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
        engine_(block_engine_for(templates, options, tuning)),
        threads_(threads),
        window_(WINDOW_PER_THREAD * threads),
        budget_(std::max<std::size_t>(1, tuning.waiting_output * threads)),
        numbered_(options.number_lines && !options.count_only) {
    batch_.reserve(window_ + 1);
  }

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

  // The next unit: the next range of the first file being cut, else the
  // next file, not yet opened; none when all are handed out or the search
  // stopped. It waits while the window is full, unless the unit is the one
  // whose turn it is.
  Unit* take(Hold& hold, Spare& spare) {
    const auto ready = [&] {
      if (stopped_) return true;
      const auto next = next_key();
      // Nothing to hand out now, but a file being opened may be cut into
      // ranges yet.
      if (!next) return opening_ == 0;
      if (*next == turn_key_) return true;
      // Ranges a thread searches in no time, so fewer of them go ahead:
      // the ones nearest the turn get the room for their output.
      if (!cutting_.empty() && ranges_out_ >= RANGES_AHEAD_PER_THREAD * threads_) return false;
      return units_.size() < window_;
    };
    wait(room_, hold, ready);
    const auto next = next_key();
    if (stopped_ || !next) return nullptr;
    Unit* unit = spare.unit.get();
    if (!cutting_.empty()) {
      unit->file = cutting_.front();
      unit->range = unit->file->next_range++;
      ++ranges_out_;
      if (unit->file->next_range == unit->file->ranges) cutting_.pop_front();
    } else {
      unit->file = std::move(spare.file);
      unit->file->index = next_file_;
      unit->file->name = files_[next_file_++];
      ++opening_;
    }
    unit->order = *next;
    // Handed out in the order of the output, but for the ranges of a file
    // opened after a later file was cut.
    if (units_.empty() || units_.back().first < *next) {
      units_.emplace_back(*next, std::move(spare.unit));
    } else {
      const auto at = std::upper_bound(units_.begin(), units_.end(), *next,
                                       [](Key key, const auto& entry) { return key < entry.first; });
      units_.emplace(at, *next, std::move(spare.unit));
    }
    return unit;
  }

  [[nodiscard]] std::optional<Key> next_key() const {
    if (!cutting_.empty()) return key_of(cutting_.front()->index, cutting_.front()->next_range);
    if (next_file_ < files_.size()) return key_of(next_file_, 0);
    return std::nullopt;
  }

  // Opens a file of the unit that takes its first range, and decides how it
  // is cut; its other ranges are handed out from then on, before files
  // after it.
  void open(const std::shared_ptr<FileJob>& job) {
    FileJob& file = *job;
    std::size_t ranges = 1;
    file.input = open_named(tuning_, std::string(file.name));
    if (file.input == nullptr) {
      file.open_failed = true;
    } else if (const auto size = file.input->positional_size()) {
      const std::uint64_t range = std::max<std::uint64_t>(tuning_.range_size, 1);
      if (*size > range) {
        file.range_size = std::max(range, (*size + RANGES_MAX - 1) / RANGES_MAX);
        ranges = static_cast<std::size_t>((*size + file.range_size - 1) / file.range_size);
      }
    }
    // A file read whole is counted as opened when its unit is done, which
    // takes the lock anyway.
    if (ranges == 1) return;
    if (numbered_) {
      file.records.resize(ranges);
      file.before.resize(ranges);
      file.counted.resize(ranges);
    }
    const Hold hold = locked();
    --opening_;
    wake(room_);
    file.ranges = ranges;
    // Files are opened in any order; those being cut are handed out in
    // theirs.
    auto& cutting = cutting_;
    const auto at = std::find_if(cutting.begin(), cutting.end(),
                                 [&](const std::shared_ptr<FileJob>& other) { return other->index > file.index; });
    cutting.insert(at, job);
  }

  InputResult search_unit(Searcher& searcher, UnitOutput& stream, Output& out, Unit& unit);

  // The records before `range`, once every range before it is counted;
  // none when the range was given up on meanwhile.
  std::optional<std::uint64_t> records_before(FileJob& file, std::size_t range) {
    Hold hold = locked();
    wait(counted_, hold, [&] { return stopped_ || file.counted_prefix >= range || file.end_hint < range; });
    if (file.counted_prefix < range) return std::nullopt;
    return file.before[range];
  }

  void counted(FileJob& file, std::size_t range, std::uint64_t records) {
    const Hold hold = locked();
    file.records[range] = records;
    file.counted[range] = true;
    while (file.counted_prefix + 1 < file.ranges && file.counted[file.counted_prefix]) {
      file.before[file.counted_prefix + 1] = file.before[file.counted_prefix] + file.records[file.counted_prefix];
      ++file.counted_prefix;
    }
    wake(counted_);
  }

  // Waits for the turn of `unit`; false when it is given up on.
  bool wait_turn(const Unit& unit, Key key) {
    Hold hold = locked();
    wait(turned_, hold, [&] { return stopped_ || turn_key_ == key || unit.file->end_hint < unit.range; });
    return !stopped_ && turn_key_ == key;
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
    // Through standard output's own buffer, so that it breaks into writes
    // where the search on one core breaks it, and fails where that fails.
    out_.write(bytes);
    if (out_.line_buffered()) out_.flush();
    if (!out_.failed()) return true;
    const Hold hold = locked();
    stop();
    return false;
  }

  bool send_kept(const Kept& kept) {
    if (stopped_.load(std::memory_order_relaxed)) return false;
    if (kept.send(out_)) return true;
    const Hold hold = locked();
    stop();
    return false;
  }

  // A unit is done: it ends in its turn, and so do the done units after it.
  void finish(Hold& hold, Unit& unit, const InputResult& result) {
    unit.result = result;
    unit.done = true;
    if (unit.range == 0 && unit.file->ranges == 1) {
      --opening_;
      wake(room_);
    }
    if (result.ends_file()) {
      std::size_t hint = unit.file->end_hint.load();
      while (unit.range < hint && !unit.file->end_hint.compare_exchange_weak(hint, unit.range)) {
      }
      // A range that ends its file frees the ranges after it.
      wake(turned_);
      wake(counted_);
    }
    // Output failed in this unit's turn: what it selected before that
    // counts, as it would on one core.
    if (stopped_ && !out_of_memory_ && turn_key_ == unit.key() && !unit.file->ended) {
      outcome_.selected = outcome_.selected || result.selected;
    }
    // The thread that is writing done units takes this one too, in its turn.
    if (!writing_) write_done_units(hold);
  }

  // Ends the done units from the one whose turn it is on, in order, and
  // moves the turn past them. Their output is written with the lock let
  // go (a write to a pipe can wait on its reader), while the turn stays
  // where it was, so nothing else writes meanwhile.
  void write_done_units(Hold& hold) {
    writing_ = true;
    std::vector<std::unique_ptr<Unit>>& batch = batch_;
    for (;;) {
      Key key = turn_key_;
      while (!stopped_ && !units_.empty() && units_.front().first == key && units_.front().second->done) {
        batch.push_back(std::move(units_.front().second));
        units_.pop_front();
        const Unit& unit = *batch.back();
        const FileJob& file = *unit.file;
        key = unit.range + 1 < file.ranges ? key_of(file.index, unit.range + 1) : key_of(file.index + 1, 0);
        if (file.ranges > 1 && unit.range > 0) --ranges_out_;
      }
      if (batch.empty()) break;
      hold.unlock();
      SearchOutcome written;
      bool going = true;
      for (auto& unit : batch) {
        if (going) going = end_unit(*unit, written);
        release(*unit);
      }
      batch.clear();
      hold.lock();
      outcome_.selected = outcome_.selected || written.selected;
      outcome_.trouble = outcome_.trouble || written.trouble;
      if (!going) {
        stop();
        break;
      }
      turn_key_ = key;
      turn_.store(key, std::memory_order_release);
      wake(turned_);
      wake(room_);
    }
    writing_ = false;
  }

  // In its turn: what the unit kept, then its file's end; false when output
  // failed, which stops the search.
  bool end_unit(Unit& unit, SearchOutcome& written) {
    FileJob& file = *unit.file;
    if (out_.failed()) return false;
    if (file.ended) return true;
    const bool sent = unit.kept.send(out_);
    written.selected = written.selected || unit.result.selected;
    if (!sent) return false;
    if (file.open_failed) {
      file.ended = true;
      cannot_open(file.name, err_, written);
      return true;
    }
    file.count += unit.result.count;
    if (unit.result.ends_file() || unit.range + 1 == file.ranges) {
      file.ended = true;
      end_input(unit.result, file.count, file.name, file.name, printer_, out_, err_, written);
    }
    return true;
  }

  // The output a unit kept is gone (sent, or nobody's).
  void release(Unit& unit) {
    kept_.fetch_sub(unit.kept.size, std::memory_order_relaxed);
    unit.kept = Kept();
  }

  // The lock, taken by spinning a little first: it is held for a few
  // hundred nanoseconds at a time, far less than a thread takes to go to
  // sleep on it and be woken again.
  Hold locked() {
    Hold hold(*this);
    hold.lock();
    return hold;
  }
  void spin_lock(std::unique_lock<std::mutex>& hold) {
    for (int i = 0; i < LOCK_SPINS; ++i) {
      if (hold.try_lock()) return;
      pause();
    }
    hold.std::unique_lock<std::mutex>::lock();
  }
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  // Under the lock.
  void stop() {
    stopped_ = true;
    changed_all();
  }

  // Every wait is for something that changes under the lock, and a thread
  // that changes it wakes the waiters of that change, if there are any:
  // most changes (a unit done, a range counted) have none, and a wake is a
  // system call. Once every waiter is woken, the changes until one of them
  // waits again wake nobody new: a woken thread takes a while to come back
  // for the lock, and meanwhile every unit that ends would make the call
  // again. The wake itself is made once the lock is let go (see Hold), so
  // that the call does not lengthen the hold and the woken threads do not
  // wake into a lock still held.
  struct Waiters {
    std::condition_variable changed;
    std::size_t waiting = 0;
    bool all_woken = false;
    bool to_wake = false;  // woken when the lock is let go
  };
  template <class Ready>
  void wait(Waiters& waiters, Hold& hold, Ready ready) {
    while (!ready()) {
      // Whoever this thread was to wake is woken before it sleeps.
      wake_now(room_);
      wake_now(turned_);
      wake_now(counted_);
      ++waiters.waiting;
      waiters.all_woken = false;
      waiters.changed.wait(hold);
      --waiters.waiting;
    }
  }
  static void wake(Waiters& waiters) {
    if (waiters.waiting != 0 && !waiters.all_woken) {
      waiters.all_woken = true;
      waiters.to_wake = true;
    }
  }
  static void wake_now(Waiters& waiters) {
    if (waiters.to_wake) {
      waiters.to_wake = false;
      waiters.changed.notify_all();
    }
  }
  void changed_all() {
    wake(room_);
    wake(turned_);
    wake(counted_);
  }

  const TemplateList& templates_;
  std::span<const std::string> files_;
  const Options& options_;
  const SearchTuning& tuning_;
  Output& out_;
  Output& err_;
  Printer printer_;
  // Built once and shared by every thread's searcher, each with a scratch
  // of its own; none: the per-record loop alone.
  const std::unique_ptr<const BlockEngine> engine_;
  const std::size_t threads_;
  const std::size_t window_;  // units handed out and not yet ended, at most
  const std::size_t budget_;  // output all units keep before their turn, at most
  const bool numbered_;       // line numbers are written

  std::mutex lock_;
  Waiters room_;     // for take(): the window moved, or a file is to be cut
  Waiters turned_;   // for wait_turn(): the turn moved, or a file ended
  Waiters counted_;  // for records_before(): a range was counted
  // Under the lock: units handed out and not yet ended, in the order of
  // the output; the unit whose turn it is (not always handed out yet);
  // files being cut whose ranges are not all handed out, in order; the next
  // file to hand out.
  std::deque<std::pair<Key, std::unique_ptr<Unit>>> units_;
  // The units being ended by the thread that writes, kept between turns
  // so that collecting them does not allocate under the lock.
  std::vector<std::unique_ptr<Unit>> batch_;
  Key turn_key_ = 0;
  std::deque<std::shared_ptr<FileJob>> cutting_;
  std::size_t next_file_ = 0;
  std::size_t opening_ = 0;     // files handed out and not yet opened
  std::size_t ranges_out_ = 0;  // ranges but the first handed out and not yet ended
  bool writing_ = false;        // a thread is writing done units
  bool out_of_memory_ = false;
  SearchOutcome outcome_;
  // turn_key_, for a unit to see its turn come without the lock.
  std::atomic<Key> turn_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<std::size_t> kept_{0};  // output kept by all units
};

// A unit's standard output: kept while its turn has not come, straight
// out once it has.
class UnitOutput final : public OutputStream {
 public:
  explicit UnitOutput(Parallel& search) : search_(search) {}

  void start(Unit& unit) {
    unit_ = &unit;
    key_ = unit.key();
    in_turn_ = false;
  }

  int write(std::string_view bytes) override {
    if (!in_turn_) {
      if (search_.turn_.load(std::memory_order_acquire) != key_) {
        // Room is taken before the bytes are kept, so that units ahead
        // never keep more than the budget between them.
        if (search_.kept_.fetch_add(bytes.size(), std::memory_order_relaxed) + bytes.size() <= search_.budget_) {
          unit_->kept.append(bytes);
          return 0;
        }
        search_.kept_.fetch_sub(bytes.size(), std::memory_order_relaxed);
        if (!search_.wait_turn(*unit_, key_)) return GIVEN_UP;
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
  Key key_ = 0;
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
    Searcher searcher(templates_, options_, files_.size(), tuning_, engine_.get());
    UnitOutput stream(*this);
    Output out(stream);
    // A unit's end and the next unit's start are one turn of the lock.
    Spare spare;
    spare.refill();
    Hold hold = locked();
    Unit* unit = take(hold, spare);
    while (unit != nullptr) {
      hold.unlock();
      const InputResult result = search_unit(searcher, stream, out, *unit);
      spare.refill();
      hold = locked();
      finish(hold, *unit, result);
      unit = take(hold, spare);
    }
  } catch (const std::bad_alloc&) {
    const Hold hold = locked();
    out_of_memory_ = true;
    stop();
  }
}

InputResult Parallel::search_unit(Searcher& searcher, UnitOutput& stream, Output& out, Unit& unit) {
  FileJob& file = *unit.file;
  if (unit.range == 0) open(unit.file);
  InputResult result;
  if (!file.open_failed) {
    const UnitCancel cancel(*this, unit);
    stream.start(unit);
    out.reset();
    if (file.ranges == 1) {
      result = searcher.search(*file.input, file.name, 1, out, &cancel);
      // Read whole: nothing else reads it, so it is closed at once.
      file.input.reset();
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
  return result;
}

}  // namespace

SearchOutcome parallel_search(const TemplateList& templates, std::span<const std::string> files,
                              const Options& options, Output& out, Output& err, const SearchTuning& tuning,
                              std::size_t threads) {
  Parallel search(templates, files, options, out, err, tuning, threads);
  return search.run(threads);
}

}  // namespace trawl
