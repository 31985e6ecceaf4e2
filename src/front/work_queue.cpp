#include "front/work_queue.h"

#include <algorithm>

#include "front/search_input.h"
#include "platform/descriptors.h"
#include "platform/trace.h"

namespace trawl {
namespace {

// Units handed out and not yet ended, per thread, at most: enough that a
// thread seldom waits for room behind a slow file, few enough that what
// they keep stays small.
constexpr std::size_t WINDOW_PER_THREAD = 16;
constexpr std::size_t RANGES_AHEAD_PER_THREAD = 2;
// Descriptors left under the limit that the threads leave alone, for the
// libraries under the program that may open one of their own.
constexpr std::size_t DESCRIPTORS_SPARED = 2;

std::size_t open_slots(std::size_t asked) {
  if (asked != 0) return asked;
  const auto left = descriptors_left();
  if (!left) return SIZE_MAX;
  return *left > DESCRIPTORS_SPARED + 1 ? *left - DESCRIPTORS_SPARED : 1;
}

}  // namespace

WorkQueue::WorkQueue(std::span<const std::string> files, std::size_t threads, SearchLock& lock, const Output& out,
                     std::size_t open_files)
    : lock_(lock),
      out_(out),
      files_(files),
      window_(WINDOW_PER_THREAD * threads),
      ranges_ahead_(RANGES_AHEAD_PER_THREAD * threads),
      open_slots_(open_slots(open_files)) {}

bool WorkQueue::ready(Key turn) const {
  const auto next = next_key();
  // Nothing to hand out now, but a file being opened may be cut into
  // ranges yet.
  if (!next) return opening_ == 0;
  const bool new_file = cutting_.empty();
  const std::size_t open = files_open_.load(std::memory_order_relaxed);
  if (*next == turn) return !new_file || open < open_slots_;
  if (new_file && open + 1 >= open_slots_) return false;
  // Ranges a thread searches in no time, so fewer of them go ahead: the
  // ones nearest the turn get the room for their output.
  if (!cutting_.empty() && ranges_out_ >= ranges_ahead_) return false;
  return units_.size() < window_;
}

std::optional<Key> WorkQueue::next_key() const {
  if (!cutting_.empty()) return key_of(cutting_.front()->index, cutting_.front()->next_range);
  if (next_file_ < files_.size()) return key_of(next_file_, 0);
  return std::nullopt;
}

Unit* WorkQueue::hand_out(Spare& spare) {
  const auto next = next_key();
  if (!next) return nullptr;
  Unit* unit = spare.unit.get();
  if (!cutting_.empty()) {
    FileJob& file = *cutting_.front();
    unit->file = cutting_.front();
    unit->range = file.next_range++;
    // Never the last range, which ends at the end of the file, not at a cut.
    while (file.next_range + 1 < file.ranges &&
           file.runs.known_line_free(file.next_range * file.range_size - 1,
                                     (file.next_range + 1) * file.range_size - 1)) {
      ++file.next_range;
    }
    unit->last_range = file.next_range - 1;
    ++ranges_out_;
    if (file.next_range == file.ranges) cutting_.pop_front();
  } else {
    unit->file = std::move(spare.file);
    unit->file->index = next_file_;
    unit->file->name = files_[next_file_++];
    files_open_.fetch_add(1, std::memory_order_relaxed);
    unit->file->slot.take(files_open_);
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

void WorkQueue::open(const std::shared_ptr<FileJob>& job, const SearchTuning& tuning, bool numbered) {
  FileJob& file = *job;
  std::size_t ranges = 1;
  if (!file.slot.held()) {  // opened again, in its turn
    files_open_.fetch_add(1, std::memory_order_relaxed);
    file.slot.take(files_open_);
  }
  NamedInput named = open_named(tuning, std::string(file.name), out_);
  file.input = std::move(named.input);
  file.not_searched = named.why;
  file.open_error = named.error;
  if (file.input == nullptr) {
    file.slot.give_back();
    if (out_of_descriptors(named.error)) {
      // Something else holds descriptors the share did not count: hold
      // fewer files from now on.
      const SearchLock::Hold hold = lock_.locked();
      open_slots_ = std::max<std::size_t>(1, files_open_.load(std::memory_order_relaxed));
    }
  } else if (const auto size = file.input->positional_size()) {
    const std::uint64_t range = std::max<std::uint64_t>(tuning.range_size, 1);
    if (*size > range) {
      file.range_size = std::max(range, (*size + RANGES_MAX - 1) / RANGES_MAX);
      ranges = static_cast<std::size_t>((*size + file.range_size - 1) / file.range_size);
    }
  }
  // A file read whole is counted as opened when its unit is done, which
  // takes the lock anyway.
  if (ranges == 1) return;
  trace({"ranges: ", file.name, ": ", ranges, " of ", file.range_size, " bytes, searched at once"});
  if (numbered) file.lines.prepare(ranges);
  const SearchLock::Hold hold = lock_.locked();
  --opening_;
  lock_.wake(Wait::ROOM);
  file.ranges = ranges;
  // Files are opened in any order; those being cut are handed out in
  // theirs.
  const auto at = std::find_if(cutting_.begin(), cutting_.end(),
                               [&](const std::shared_ptr<FileJob>& other) { return other->index > file.index; });
  cutting_.insert(at, job);
}

void WorkQueue::close(FileJob& file) {
  file.input.reset();
  file.slot.give_back();
}

void WorkQueue::done(const Unit& unit) {
  if (unit.range == 0 && unit.file->ranges == 1) {
    --opening_;
    lock_.wake(Wait::ROOM);
  }
}

Key WorkQueue::take_done(Key turn, std::vector<std::unique_ptr<Unit>>& batch) {
  Key key = turn;
  while (!units_.empty() && units_.front().first == key && units_.front().second->done) {
    batch.push_back(std::move(units_.front().second));
    units_.pop_front();
    const Unit& unit = *batch.back();
    const FileJob& file = *unit.file;
    key = unit.last_range + 1 < file.ranges ? key_of(file.index, unit.last_range + 1) : key_of(file.index + 1, 0);
    if (file.ranges > 1 && unit.range > 0) --ranges_out_;
  }
  return key;
}

}  // namespace trawl
