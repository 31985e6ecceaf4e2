#include "front/ordered_output.h"

#include <algorithm>
#include <cerrno>

namespace trawl {
namespace {

// What a write gives when its unit is given up on: its search then ends as
// after a failed write, and nobody reads what it wrote.
constexpr int GIVEN_UP = ECANCELED;

}  // namespace

OrderedOutput::OrderedOutput(SearchLock& lock, const Options& options, std::size_t file_count, Output& out,
                             Output& err, std::size_t budget, std::size_t window)
    : lock_(lock), out_(out), err_(err), printer_(options, file_count, out), budget_(std::max<std::size_t>(1, budget)) {
  batch_.reserve(window + 1);
}

bool OrderedOutput::wait_turn(const Unit& unit, Key key) {
  SearchLock::Hold hold = lock_.locked();
  lock_.wait(Wait::TURN, hold, [&] { return turn_key_ == key || unit.file->end_hint < unit.range; });
  return !lock_.stopped() && turn_key_ == key;
}

bool OrderedOutput::wanted(const Unit& unit) const { return !lock_.seen_stopped() && !unit.file->ended; }

bool OrderedOutput::send(std::string_view bytes, bool flush) {
  if (lock_.seen_stopped()) return false;
  // Through standard output's own buffer, so that it breaks into writes
  // where the search on one core breaks it, and fails where that fails.
  out_.write(bytes);
  if (flush || out_.line_buffered()) out_.flush();
  if (!out_.failed()) return true;
  const SearchLock::Hold hold = lock_.locked();
  lock_.stop();
  return false;
}

bool OrderedOutput::send_kept(const Kept& kept) {
  if (lock_.seen_stopped()) return false;
  if (kept.send(out_)) return true;
  const SearchLock::Hold hold = lock_.locked();
  lock_.stop();
  return false;
}

void OrderedOutput::done(SearchLock::Hold& hold, const Unit& unit, bool out_of_memory, WorkQueue& queue) {
  // Output failed in this unit's turn: what it selected before that
  // counts, as it would on one core.
  if (lock_.stopped() && !out_of_memory && turn_key_ == unit.key() && !unit.file->ended) {
    outcome_.selected = outcome_.selected || unit.result.selected;
  }
  // The thread that is writing done units takes this one too, in its turn.
  if (!writing_) write_done_units(hold, queue);
}

// Ends the done units from the one whose turn it is on, in order, and
// moves the turn past them. Their output is written with the lock let go
// (a write to a pipe can wait on its reader), while the turn stays where it
// was, so nothing else writes meanwhile.
void OrderedOutput::write_done_units(SearchLock::Hold& hold, WorkQueue& queue) {
  writing_ = true;
  for (;;) {
    Key key = turn_key_;
    if (!lock_.stopped()) key = queue.take_done(key, batch_);
    if (batch_.empty()) break;
    hold.unlock();
    SearchOutcome written;
    bool going = true;
    for (auto& unit : batch_) {
      if (going) going = end_unit(*unit, written);
      release(*unit);
    }
    batch_.clear();
    hold.lock();
    outcome_.selected = outcome_.selected || written.selected;
    outcome_.trouble = outcome_.trouble || written.trouble;
    if (!going) {
      lock_.stop();
      break;
    }
    turn_key_ = key;
    turn_.store(key, std::memory_order_release);
    lock_.wake(Wait::TURN);
    lock_.wake(Wait::ROOM);
  }
  writing_ = false;
}

// In its turn: what the unit kept, then its file's end; false when output
// failed, which stops the search.
bool OrderedOutput::end_unit(Unit& unit, SearchOutcome& written) {
  FileJob& file = *unit.file;
  if (out_.failed()) return false;
  if (file.ended) return true;
  const bool sent = unit.kept.send(out_);
  written.selected = written.selected || unit.result.selected;
  if (!sent) return false;
  // A signal stopped it after a whole record: what it wrote is out, and
  // nothing after it is written, so the output is whole lines in order.
  if (unit.result.interrupted) return false;
  if (file.not_searched != NotSearched::NO) {
    file.ended = true;
    not_searched(file.not_searched, file.name, err_, written);
    return true;
  }
  file.count += unit.result.count;
  if (unit.result.ends_file() || unit.last_range + 1 == file.ranges) {
    file.ended = true;
    end_input(unit.result, file.count, file.name, file.name, printer_, out_, err_, written);
  }
  return true;
}

// The output a unit kept is gone (sent, or nobody's).
void OrderedOutput::release(Unit& unit) {
  kept_.fetch_sub(unit.kept.size, std::memory_order_relaxed);
  unit.kept = Kept();
}

void UnitOutput::start(Unit& unit) {
  unit_ = &unit;
  key_ = unit.key();
  in_turn_ = false;
}

int UnitOutput::write(std::string_view bytes) {
  unit_->written += bytes.size();
  if (!in_turn_) {
    if (output_.turn_.load(std::memory_order_acquire) != key_) {
      // Room is taken before the bytes are kept, so that units ahead never
      // keep more than the budget between them.
      if (output_.kept_.fetch_add(bytes.size(), std::memory_order_relaxed) + bytes.size() <= output_.budget_) {
        unit_->kept.append(bytes);
        return 0;
      }
      output_.kept_.fetch_sub(bytes.size(), std::memory_order_relaxed);
      if (!output_.wait_turn(*unit_, key_)) return GIVEN_UP;
    }
    if (!output_.wanted(*unit_)) return GIVEN_UP;
    in_turn_ = true;
    if (!unit_->kept.empty()) {
      const bool sent = output_.send_kept(unit_->kept);
      output_.release(*unit_);
      if (!sent) return GIVEN_UP;
    }
  }
  return output_.send(bytes) ? 0 : GIVEN_UP;
}

bool UnitOutput::holds_back(const Output& out) const {
  return output_.turn_.load(std::memory_order_acquire) == key_ &&
         (out.pending() || !unit_->kept.empty() || output_.out_.pending());
}

void UnitOutput::send_before_wait(Output& out) {
  if (output_.turn_.load(std::memory_order_acquire) != key_) return;
  if (out.flush() && write({}) == 0) (void)output_.send({}, true);
}

}  // namespace trawl
