#include "platform/record_reader.h"

#include "platform/bytes.h"
#include "platform/kernels.h"
#include "platform/mapped_file.h"
#include "platform/trace.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace trawl {
namespace {

// Where a record ends, the one statement of it: `lf` is the offset of the
// first line feed from the record's start. The record ends after that line
// feed when it lies within the record's characters, or right past them with
// a carriage return before it, which is dropped; otherwise the record is
// RECORD_CHARS characters and the line goes on in the next.
[[nodiscard]] inline bool ends_at_line_feed(const char* start, std::size_t lf) {
  return lf < RECORD_CHARS || (lf == RECORD_CHARS && start[RECORD_CHARS - 1] == '\r');
}

// The records of one line of the raw bytes [line, lf), lf its line feed.
std::uint64_t line_records(const char* line, const char* lf) {
  std::uint64_t records = 1;
  for (; !ends_at_line_feed(line, static_cast<std::size_t>(lf - line)); line += RECORD_CHARS) ++records;
  return records;
}

// The bits set. PERF: without a popcount instruction (x86-64's baseline)
// std::popcount is a call; these few operations are not.
[[nodiscard]] inline std::uint64_t bits_set(std::uint64_t bits) {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
  bits -= (bits >> 1) & 0x5555555555555555u;
  bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return (bits * 0x0101010101010101u) >> 56;
#else
  return static_cast<std::uint64_t>(std::popcount(bits));
#endif
}

// Bytes the buffer holds past its capacity, so that a scan may load whole
// 16-byte chunks past the last byte read (they are masked off).
constexpr std::size_t SCAN_SLACK = 16;

// How far next() looks for 0x1A at once in bytes not yet looked at.
constexpr std::size_t TEXT_END_LOOK_AHEAD = 2048;

}  // namespace

std::uint64_t count_records(const char* begin, const char* end, VectorLevel level) {
  // A line of fewer than RECORD_CHARS characters is one record, so the count
  // is the number of line feeds, but for the lines that are longer: the
  // kernel counts line feeds up to the next of those, which is counted
  // piece by piece.
  const Kernels& kernels = kernels_for(level);
  std::uint64_t records = 0;
  for (const char* p = begin; p < end;) {
    const LineFeedRun run = kernels.line_feeds_to_long_line(p, static_cast<std::size_t>(end - p), RECORD_CHARS);
    records += run.line_feeds;
    if (run.lf == static_cast<std::size_t>(end - p)) break;
    records += line_records(p + run.line, p + run.lf);
    p += run.lf + 1;
  }
  return records;
}

RecordTally tally_records(const char* begin, const char* end, VectorLevel level) {
  // As count_records, with each run of short lines looked at again for the
  // bare ones, and of a long line only its last record, which alone holds
  // its line feed.
  const Kernels& kernels = kernels_for(level);
  RecordTally tally;
  for (const char* p = begin; p < end;) {
    const LineFeedRun run = kernels.line_feeds_to_long_line(p, static_cast<std::size_t>(end - p), RECORD_CHARS);
    tally.records += run.line_feeds;
    tally.bare += kernels.bare_line_ends(p, run.lf == static_cast<std::size_t>(end - p) ? run.lf : run.line);
    if (run.lf == static_cast<std::size_t>(end - p)) break;
    const char* const lf = p + run.lf;
    const char* last = p + run.line;
    tally.records += line_records(last, lf);
    while (!ends_at_line_feed(last, static_cast<std::size_t>(lf - last))) last += RECORD_CHARS;
    if (lf == last || (lf == last + 1 && *last == '\r')) ++tally.bare;
    p = lf + 1;
  }
  return tally;
}

NamedLines::NamedLines(const char* data, std::size_t size, VectorLevel level)
    : data_(data), size_(size), kernels_(&kernels_for(level)) {}

NamedLines::Line NamedLines::line_of(std::size_t from, std::size_t hit, bool count_passed) {
  // PERF: the window walk costs a kernel call for each 64 bytes that hold a
  // line feed; a hit further on costs a call that counts the line feeds
  // before it (which under a count also finds where its line starts, but
  // after a long line) and one for the line feed after it. So the walk
  // takes a hit no more than a window past the bytes already taken.
  if (hit >= std::max(from, window_end_) + 64) {
    // Only a stretch cut short could end without one: its last line ends there.
    const auto* lf = static_cast<const char*>(std::memchr(data_ + hit, '\n', size_ - hit));
    const std::size_t end = lf == nullptr ? size_ : static_cast<std::size_t>(lf - data_) + 1;
    if (count_passed) {
      const LineFeedRun run = kernels_->line_feeds_to_long_line(data_ + from, hit - from, RECORD_CHARS);
      if (run.lf == hit - from) return {from + run.line, end, run.line_feeds};
    }
    const std::size_t start = line_start_of(data_, from, hit);
    return {start, end, count_passed ? count_records(data_ + from, data_ + start, kernels_->level) : 0};
  }
  std::size_t line = from;
  std::uint64_t line_feeds = 0;
  // Whether every line passed over is one record: a line of no more than
  // RECORD_CHARS bytes, its line feed counted, is one whatever it holds. Of
  // the line feeds of one window only the first can end a line that long.
  bool short_lines = true;
  for (std::size_t pos = from;;) {
    if (pos < window_from_ || pos >= window_end_) {
      const PositionBits window = kernels_->next_line_feeds(data_, size_, pos);
      window_from_ = pos;
      window_at_ = window.at;
      window_end_ = window.end;
      window_bits_ = window.bits;
      // Only a stretch cut short could end without one: its last line ends there.
      if (window.bits == 0) return {line, size_, 0};
    }
    std::uint64_t bits = window_bits_;
    if (pos > window_at_) bits &= ~std::uint64_t{0} << (pos - window_at_);
    std::uint64_t before = 0;  // the line feeds before the hit
    if (hit >= window_at_) before = hit - window_at_ >= 64 ? bits : bits & ((std::uint64_t{1} << (hit - window_at_)) - 1);
    if (before != 0) {
      if (window_at_ + static_cast<std::size_t>(std::countr_zero(before)) + 1 - line > RECORD_CHARS) {
        short_lines = false;
      }
      if (count_passed) line_feeds += bits_set(before);
      line = window_at_ + 64 - static_cast<std::size_t>(std::countl_zero(before));
    }
    // The stretch ends in a line feed, so one is at or after the hit.
    if (const std::uint64_t after = bits & ~before; after != 0) {
      std::uint64_t passed = 0;
      if (count_passed) {
        passed = short_lines ? line_feeds : count_records(data_ + from, data_ + line, kernels_->level);
      }
      return {line, window_at_ + static_cast<std::size_t>(std::countr_zero(after)) + 1, passed};
    }
    pos = window_end_;
  }
}

RecordReader::RecordReader(InputStream& input, std::size_t block_size, VectorLevel level, ReadMode mode)
    : input_(&input),
      kernels_(&kernels_for(level)),
      block_size_(block_size == 0 ? 1 : block_size),
      capacity_(block_size_ + RECORD_SIZE),
      // Not zeroed: a short input touches only the pages it fills. The bytes
      // a scan may load past the end are zeroed as the end moves.
      buffer_(new char[capacity_ + SCAN_SLACK]),
      buf_(buffer_.get()),
      mode_(mode) {
  start_input(input);
}

RecordReader::~RecordReader() = default;

void RecordReader::restart(InputStream& input) {
  wait_ = nullptr;
  pos_ = end_ = seen_end_ = lines_start_ = lf_free_end_ = 0;
  at_end_ = text_ended_ = stopped_ = false;
  error_ = 0;
  start_input(input);
}

void RecordReader::start_input(InputStream& input) {
  input_ = &input;
  line_end_left_ = input.leave_line_end();
  handed_ = 0;
  buf_ = buffer_.get();
  buf_file_ = 0;
  mapped_ = false;
  lost_word_ = nullptr;
  window_current_ = false;
  loss_seen_ = SIZE_MAX;
  map_fd_ = mode_ == ReadMode::MAP ? input.map_descriptor() : -1;
  const std::optional<FileIdentity> file = map_fd_ >= 0 ? regular_file_identity(map_fd_) : std::nullopt;
  // PERF: the ranges of a file a thread takes one after another lie a few
  // ranges apart, often inside the window the last one moved to: that
  // window serves them as it stands, with no mapping made or let go in
  // the address space the threads share.
  if (window_ != nullptr && file && window_file_ == file) {
    mapped_ = window_current_ = true;
  } else {
    // The last input's file is let go, so that a file removed since is
    // not kept by the window.
    if (window_ != nullptr) window_->clear();
    window_file_.reset();
    const std::optional<std::uint64_t> size = file ? mapped_file_size(map_fd_) : std::nullopt;
    if (size && *size != 0) {
      // The window holds what the buffer would, wherever in a page it
      // starts, and the scans' slack past it.
      if (window_ == nullptr) {
        const auto page = static_cast<std::size_t>(FileWindow::offset_unit());
        window_ = std::make_unique<FileWindow>(std::max(MAP_WINDOW, capacity_ + SCAN_SLACK + 2 * page));
      }
      // A file the system can't map (some devices and file systems) is read.
      mapped_ = window_->valid() && window_->map(map_fd_, 0, static_cast<std::size_t>(std::min<std::uint64_t>(*size, 1)));
      if (mapped_) window_file_ = file;
    }
  }
  lost_word_ = mapped_ ? window_->lost_word() : nullptr;
  if (mode_ == ReadMode::MAP && !mapped_) trace({"reader: read: not a regular file the system maps"});
  if (!mapped_) std::memset(buf_, 0, SCAN_SLACK);
}

std::size_t RecordReader::real_end() const {
  // The bytes the file still holds, of those mapped: up to the first page
  // lost, and to its size now (a page it still holds in part ends in zeros).
  std::uint64_t real = window_->offset() + window_->lost_from();
  if (const std::optional<std::uint64_t> size = mapped_file_size(map_fd_); size && *size < real) real = *size;
  return real > buf_file_ ? static_cast<std::size_t>(real - buf_file_) : 0;
}

bool RecordReader::holds_after_loss(const char* end) const {
  return end <= buf_ + real_end();
}

void RecordReader::end_at_loss() {
  loss_seen_ = window_->lost_from();
  const std::size_t at = std::min(real_end(), end_);
  // Bytes before the position were handed out before the loss was known.
  const std::size_t cut = std::max(at, pos_);
  if (cut < end_) {
    handed_ -= end_ - cut;
    end_ = cut;
  }
  seen_end_ = std::min(seen_end_, end_);
  if (lf_free_end_ > end_) lf_free_end_ = 0;
  lines_start_ = std::min(lines_start_, end_);
  // Even where every byte had been handed out: some were lost, and nothing
  // of the file after them is what it was.
  input_->cut_short();
  at_end_ = true;
}

std::ptrdiff_t RecordReader::read_mapped(std::size_t size) {
  std::uint64_t at = 0;
  const std::ptrdiff_t got = input_->read_place(size, at);
  if (got <= 0) return got;
  if (end_ == 0) buf_file_ = at;  // the input's first bytes, or all before them taken
  const std::uint64_t want_end = at + static_cast<std::uint64_t>(got);
  // The bytes follow those held; the window covers them, or moves on to
  // start at the page of the position (compact() made that buf_'s start).
  if (at != buf_file_ + end_) return -EIO;
  if (!window_current_ || buf_file_ < window_->offset() || want_end > window_->offset() + window_->length()) {
    const std::uint64_t unit = FileWindow::offset_unit();
    const std::uint64_t base = buf_file_ / unit * unit;
    const std::uint64_t size = std::max(mapped_file_size(map_fd_).value_or(0), want_end);
    // The span holds what the buffer would from any offset in a page.
    const std::uint64_t length = std::min<std::uint64_t>(window_->span(), size - base);
    window_current_ = true;
    loss_seen_ = SIZE_MAX;
    if (!window_->map(map_fd_, base, static_cast<std::size_t>(length))) {
      window_file_.reset();
      return -errno;
    }
  }
  buf_ = window_->data() + (buf_file_ - window_->offset());
  return got;
}

void RecordReader::compact() {
  if (pos_ == 0) return;
  const bool line_free = lf_free_end_ == end_;
  if (mapped_) {
    buf_ += pos_;
    buf_file_ += pos_;
  } else {
    std::memmove(buf_, buf_ + pos_, end_ - pos_);
  }
  end_ -= pos_;
  if (!mapped_) std::memset(buf_ + end_, 0, SCAN_SLACK);
  lines_start_ = lines_start_ > pos_ ? lines_start_ - pos_ : 0;
  seen_end_ = seen_end_ > pos_ ? seen_end_ - pos_ : 0;
  lf_free_end_ = line_free ? end_ : 0;
  pos_ = 0;
}

bool RecordReader::read_some() {
  if (mapped_ && window_->lost_from() < loss_seen_) end_at_loss();
  if (at_end_ || end_ == capacity_) return false;
  char* const dest = buf_ + end_;
  const std::size_t room = capacity_ - end_;
  // Every read goes through here, for records and for stretches alike.
  if (wait_ != nullptr && wait_->holds_back() && input_->would_wait()) wait_->before_wait();
  std::ptrdiff_t got;
  if (mapped_) {
    got = read_mapped(room < block_size_ ? room : block_size_);
    if (got < 0) {
      error_ = static_cast<int>(-got);
      at_end_ = true;
      return false;
    }
  } else {
    got = input_->read(dest, room < block_size_ ? room : block_size_);
  }
  if (got == READ_STOPPED) {
    // The input ends at the position. The bytes at hand go: a read comes
    // for them only when they hold no whole line, so what came out is whole
    // lines (but for the pieces of one longer than the buffer).
    stopped_ = true;
    at_end_ = true;
    end_ = seen_end_ = pos_;
    lf_free_end_ = 0;
    if (!mapped_) std::memset(buf_ + end_, 0, SCAN_SLACK);
    return false;
  }
  if (got <= 0) {
    if (got < 0) error_ = input_->error() != 0 ? input_->error() : -1;
    at_end_ = true;
    return false;
  }
  const std::size_t before = end_;
  end_ += static_cast<std::size_t>(got);
  handed_ += static_cast<std::uint64_t>(got);
  if (line_end_left_) cut_at_line_end(before);
  // A mapping's bytes past the end are the file's, or zeros; the window
  // holds the slack.
  if (!mapped_) std::memset(buf_ + end_, 0, SCAN_SLACK);
  return true;
}

void RecordReader::cut_at_line_end(std::size_t before) {
  const std::uint64_t from = input_->line_end_from();
  if (handed_ <= from) return;
  // Where the input's line end may be among the bytes just read.
  const std::uint64_t back = handed_ - from;
  const std::size_t look = back < end_ - before ? end_ - static_cast<std::size_t>(back) : before;
  if (const void* lf = std::memchr(buf_ + look, '\n', end_ - look)) {
    const std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(lf) - buf_) + 1;
    handed_ -= end_ - cut;
    end_ = cut;
    at_end_ = true;
    input_->line_end_looked(handed_, true);
    return;
  }
  input_->line_end_looked(handed_, false);
  // PERF: the bytes just looked at need no look for lines (lines() and
  // pass_inside_line() inside a line longer than the buffer).
  if (look == before && (lf_free_end_ == before || pos_ == before)) lf_free_end_ = end_;
}

std::size_t first_stop(const char* p, std::size_t length, bool text_end_too, VectorLevel level) {
  return kernels_for(level).first_stop(p, length, text_end_too);
}

void RecordReader::see_text_end(std::size_t upto) {
  if (upto <= seen_end_) return;
  if (const void* stop = std::memchr(buf_ + seen_end_, TEXT_END, upto - seen_end_)) {
    end_ = static_cast<std::size_t>(static_cast<const char*>(stop) - buf_);
    at_end_ = true;
    text_ended_ = true;
    // The bytes from the 0x1A on stay as they were read: a stretch handed
    // out before holds them still, and a search of it stops at the 0x1A.
    seen_end_ = end_;
    return;
  }
  seen_end_ = upto;
}

bool RecordReader::decided() const {
  if (at_end_) return true;
  const std::size_t avail = end_ - pos_;
  if (avail >= RECORD_SIZE) return true;
  const char* const start = buf_ + pos_;
  if (std::memchr(start, '\n', avail) != nullptr) return true;
  // RECORD_CHARS characters without a line feed make a record, unless the
  // last is a carriage return that a line feed may follow.
  return avail == RECORD_CHARS && start[RECORD_CHARS - 1] != '\r';
}

std::optional<std::span<char>> RecordReader::next() {
  if (mapped_ && window_->lost_from() < loss_seen_) [[unlikely]] end_at_loss();
  if (!decided()) {
    compact();
    // Each read only once the bytes before it are known to hold no 0x1A,
    // so that nothing past one is read.
    for (see_text_end(end_); !decided(); see_text_end(end_)) read_some();
  }
  // Inside a stretch a block search took before it was looked at for 0x1A,
  // the record's bytes are looked at first (the per-record loop's are always
  // seen already). PERF: some way ahead, so that the named lines of a dense
  // stretch cost at most one more pass over it, not a call each.
  if (pos_ + RECORD_SIZE > seen_end_ && seen_end_ < end_) [[unlikely]] {
    see_text_end(std::min(end_, pos_ + TEXT_END_LOOK_AHEAD));
  }
  const std::size_t avail = end_ - pos_;
  if (avail == 0) return std::nullopt;

  char* const start = buf_ + pos_;
  std::size_t length;    // characters in the record
  std::size_t consumed;  // raw bytes it takes up
  const std::size_t scan = avail < RECORD_SIZE ? avail : RECORD_SIZE;
  const LineMarks marks = kernels_->line_marks(start, scan);
  if (marks.lf < scan && ends_at_line_feed(start, marks.lf)) {
    const std::size_t at = marks.lf;
    consumed = at + 1;
    if (at > 0 && start[at - 1] == '\r') {
      start[at - 1] = '\n';
      length = at;
    } else {
      length = at + 1;
    }
  } else {
    length = avail < RECORD_CHARS ? avail : RECORD_CHARS;
    consumed = length;
    // A carriage return that is the last byte of the input is dropped.
    if (at_end_ && consumed == avail && start[length - 1] == '\r') {
      --length;
      if (length == 0) {
        pos_ = end_;
        return std::nullopt;
      }
    }
  }
  if (marks.zero < length) length = marks.zero;
  // Bytes of the record lost as they were looked at: it is cut again from
  // those the file still holds.
  if (mapped_ && window_->lost_from() < loss_seen_) [[unlikely]] {
    end_at_loss();
    return next();
  }
  pos_ += consumed;
  return std::span<char>(start, length);
}

std::span<const char> RecordReader::lines(TextEnd text_end) {
  if (mapped_ && window_->lost_from() < loss_seen_) [[unlikely]] end_at_loss();
  const bool seen = text_end == TextEnd::SEEN;
  if (seen) see_text_end(end_);
  const char* last = nullptr;
  // PERF: inside a line longer than the buffer this is asked once a record;
  // the bytes already seen to hold no line feed are not looked at again.
  if (end_ > pos_ && lf_free_end_ != end_) {
    last = find_last_byte(buf_ + pos_, end_ - pos_, '\n');
    if (last == nullptr) lf_free_end_ = end_;
  }
  // Read on when no whole line is held, unless the buffer is mostly taken by
  // the start of one long line: next() cuts records from that first, so a
  // line of any length costs no more than one move of the buffer per half.
  // What is held without a whole line is looked at for 0x1A before any
  // read (nothing past one is read), and so before next() and
  // pass_inside_line() take it on.
  if (last == nullptr) see_text_end(end_);
  if (last == nullptr && !at_end_ && end_ - pos_ <= capacity_ / 2) {
    compact();
    while (read_some()) {
      if (seen) see_text_end(end_);
      last = lf_free_end_ == end_ ? nullptr : find_last_byte(buf_ + pos_, end_ - pos_, '\n');
      if (last != nullptr) break;
      lf_free_end_ = end_;
      see_text_end(end_);
    }
  }
  if (mapped_ && window_->lost_from() < loss_seen_) [[unlikely]] {
    end_at_loss();
    return lines(text_end);
  }
  lines_start_ = pos_;
  if (last == nullptr) return {};
  // Should the file be cut short under the search of it, the stretch
  // still ends in its line feed.
  if (mapped_) window_->keep_line_end(const_cast<char*>(last));
  return {buf_ + pos_, static_cast<std::size_t>(last + 1 - (buf_ + pos_))};
}

std::uint64_t RecordReader::pass(std::size_t offset, bool count) {
  const char* const from = buf_ + pos_;
  pos_ += offset;
  // Lines passed over hold no 0x1A: the reader looked at them, or whoever
  // took them with TextEnd::UNSEEN did.
  if (pos_ > seen_end_) seen_end_ = pos_;
  return count ? count_records(from, from + offset, kernels_->level) : 0;
}

std::uint64_t RecordReader::pass_inside_line() {
  // Only where lines() has seen no line feed from the position to the end:
  // each piece then ends at RECORD_CHARS characters, and the byte after a
  // piece, not a line feed, keeps a carriage return at its end in it.
  see_text_end(end_);
  if (lf_free_end_ != end_ || end_ - pos_ <= RECORD_CHARS) return 0;
  const std::size_t pieces = (end_ - pos_ - 1) / RECORD_CHARS;
  pos_ += pieces * RECORD_CHARS;
  return pieces;
}

}  // namespace trawl
