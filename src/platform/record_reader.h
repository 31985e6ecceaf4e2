// The text-mode record reader: the one place that knows how input becomes
// records. Text mode sits below the record split, as a text-mode stream does:
//   - a carriage return right before a line feed, or right before the end of
//     the input, is dropped (the raw next byte decides: CR CR LF gives CR LF);
//   - byte 0x1A ends the input for good, and nothing after it is read (but
//     what came in the same read);
// and then records are cut from what is left:
//   - a record ends after its first line feed (kept), at RECORD_CHARS
//     characters, or at the end of the input; input ending right after a line
//     feed gives no further, empty record;
//   - a zero byte is kept in the record, but the text handed out ends there.
// Input is read in blocks of `block_size` bytes into one buffer that never
// grows, or (ReadMode::MAP) taken as blocks of the same size in place from
// a window of the file mapped into memory, which moves along the file as
// the buffer's bytes would; records are views into that buffer or window,
// valid until the next call. A mapped file cut short under the reader ends
// the input where it now ends (bytes_lost(), holds()).
// A record is handed out as soon as its bytes have arrived: a read gives what
// there is, and only a final carriage return waits for the byte after it.
// Before a read that would wait (the input is a pipe with nothing ready), the
// reader tells its ReadWait, so that what the records read so far made is
// sent before the reader sleeps.
//
// Besides records one at a time, the reader hands out the stretch of whole
// lines it holds, raw, for a block search to look at, and passes over a part
// of it on request, counting the records it held by the same rules. Bytes
// are looked at for 0x1A as they are first needed, not as they are read, so
// that a block search which stops at 0x1A itself can take a stretch that has
// not been looked at yet (TextEnd::UNSEEN): the bytes are then gone over
// once, by that search. An input that ends at the first line feed past some
// offset (a range of a file) may leave finding it to the reader, which cuts
// the input there as the bytes come (InputStream::leave_line_end).
// Tested by tests/unit/record_reader_test.cpp (against a byte-at-a-time model,
// at block sizes 1, 2, 127, 128 and 129, and with stretches taken either
// way), fuzz/record_reader_fuzz.cpp, and
// for the waits tests/unit/read_wait_test.cpp and tests/e2e/live_pipe_test.cpp;
// mapped, tests/unit/mapped_file_test.cpp (against reads) and
// tests/e2e/shrinking_file_test.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/file_identity.h"
#include "platform/input.h"
#include "platform/vector_level.h"

namespace trawl {

struct Kernels;
class FileWindow;

// A record's buffer holds RECORD_SIZE bytes: RECORD_CHARS characters and the
// terminating zero.
inline constexpr std::size_t RECORD_SIZE = 128;
inline constexpr std::size_t RECORD_CHARS = RECORD_SIZE - 1;
inline constexpr char TEXT_END = 0x1A;
// PERF: measured against 64, 128 and 512 KiB on page-cached text: fewer
// reads, and a buffer that still stays in the second-level cache.
inline constexpr std::size_t READ_BLOCK_SIZE = 256 * 1024;

// How the bytes of a regular file reach the reader: MAP takes them in place
// from a window of the file mapped into memory (platform/mapped_file.h),
// for a file named on the command line (not standard input, a pipe, a
// terminal, a file of size 0 such as /proc's, nor any input on Windows,
// which are read); READ copies them into the buffer. Either writes the
// same. AUTO reads. PERF: measured on a 15-core AMD EPYC with 1 GiB in the
// page cache (bench/README.md), mapping saves the copy's system time but
// the scans then wait on memory the copy had brought into the cache, and
// lose more than that: 1.1 to 1.3 times read's time on one core, and on 8
// threads each range's window costs a mapping of the shared address space
// (2.7 to 6 times read's time). bench/compare.sh shows both floors, so that a
// machine where mapping wins says so.
enum class ReadMode { AUTO, MAP, READ };
// PERF: the bytes one window maps, moved along the file: measured at 1, 4,
// 16 MiB and the whole file, 4 MiB was as fast as any, and keeps the pages
// mapped (in the resident set, though the page cache's) to a few MiB.
inline constexpr std::size_t MAP_WINDOW = 4 << 20;

// The records the raw bytes [begin, end) make, where begin is the start of a
// line and end follows a line feed; no 0x1A is among them.
[[nodiscard]] std::uint64_t count_records(const char* begin, const char* end,
                                          VectorLevel level = best_vector_level());

// The records of [begin, end), as count_records gives them, and how many of
// them are a line feed alone once a carriage return before it is dropped:
// the records that hold no character but their line feed. No zero byte is
// among the bytes.
struct RecordTally {
  std::uint64_t records = 0;
  std::uint64_t bare = 0;
};
[[nodiscard]] RecordTally tally_records(const char* begin, const char* end, VectorLevel level = best_vector_level());

// The record rules as a search of the raw stretch of whole lines (lines())
// meets them, before they are applied; a block search keeps each template's
// rule byte-exact under them:
//   - a carriage return before a line feed is still there: a record's line
//     feed may stand after a CR that is dropped;
//   - letters are as they came: under case folding the search folds each
//     record it is handed, so a raw byte stands for the byte it folds to;
//   - a line longer than a record holds several, which start every
//     RECORD_CHARS bytes into it (record_may_start);
//   - a zero byte is still in place, and ends its record's text: what
//     follows it in that record matches nothing;
//   - no 0x1A is in it, the input having ended at the first; or, for a
//     stretch taken with TextEnd::UNSEEN, one may be, and the search must
//     name the line it stands in (or one before).
//
// Whether a record may start at raw offset `at` of a line that starts at
// `line`: every record starts at such an offset, since inside a line no
// byte is dropped (a CR dropped before the line feed may leave that line
// feed at one, inside the line's last record).
[[nodiscard]] constexpr bool record_may_start(std::size_t line, std::size_t at) {
  return (at - line) % RECORD_CHARS == 0;
}

// Whether the raw line [line, line + length), which ends in its line feed,
// is one record: no more than RECORD_CHARS characters once a carriage
// return right before the line feed is dropped. Its text is then those
// bytes but that CR, unless it holds a zero byte, which ends the text there.
[[nodiscard]] constexpr bool line_is_one_record(const char* line, std::size_t length) {
  const std::size_t characters = length >= 2 && line[length - 2] == '\r' ? length - 1 : length;
  return characters <= RECORD_CHARS;
}

// Whether a stretch lines() hands out has been looked at for 0x1A: SEEN, it
// holds none; UNSEEN, it may run on past one, and whoever takes it vouches
// that the lines it passes over (pass()) hold none. Records next() hands
// out follow the rules either way.
enum class TextEnd { SEEN, UNSEEN };

// The offset of the first zero byte (which ends a record's text) or, under
// `text_end_too`, 0x1A (which ends the input) among the `length` raw bytes
// at `p`; `length` when they hold neither. A line of one record without
// either is its text as it stands.
[[nodiscard]] std::size_t first_stop(const char* p, std::size_t length, bool text_end_too,
                                     VectorLevel level = best_vector_level());

// The lines of one stretch of whole lines (RecordReader::lines()) that a
// block search names, met from its start on: where the line that holds a
// hit starts and ends, and the records of the lines passed over before it.
// PERF: where a hit comes soon after the line asked before, as it does where
// most lines hit, the line feeds are taken 64 bytes at a time and each
// window's bits serve every line in it; a hit further on is its own line
// found backwards and forwards, and the lines before it counted by
// count_records, so that a sparse stretch is not walked line by line.
class NamedLines {
 public:
  NamedLines(const char* data, std::size_t size, VectorLevel level);

  struct Line {
    std::size_t start;     // the line's first byte
    std::size_t end;       // past its line feed
    std::uint64_t passed;  // the records of [from, start), when they were asked for
  };
  // The line that holds `hit` (< size), at or after the line start `from`,
  // which is no earlier than the end of the line given before.
  [[nodiscard]] Line line_of(std::size_t from, std::size_t hit, bool count_passed);

 private:
  const char* data_;
  std::size_t size_;
  const Kernels* kernels_;
  // The line feeds of [window_from_, window_end_): bit i stands for
  // window_at_ + i, and none lies before window_at_.
  std::size_t window_from_ = 0;
  std::size_t window_at_ = 0;
  std::size_t window_end_ = 0;
  std::uint64_t window_bits_ = 0;
};

class RecordReader {
 public:
  // The level is that of the kernels it cuts records and counts them with.
  explicit RecordReader(InputStream& input, std::size_t block_size = READ_BLOCK_SIZE,
                        VectorLevel level = best_vector_level(), ReadMode mode = ReadMode::AUTO);
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // The next record's text (cut at its first zero byte, so possibly empty),
  // or none at the end of the input. The bytes may be changed in place (case
  // folding) until the next call.
  [[nodiscard]] std::optional<std::span<char>> next();

  // The raw bytes from the reader's position to the end of the last whole
  // line it holds (reading more first when it holds none); empty when no
  // whole line is at hand: the position is inside a line longer than the
  // buffer, or on the last line of an input without a final line feed, and
  // next() takes it from there. The stretch stays valid while next() hands
  // out records from inside it and pass() moves inside it.
  [[nodiscard]] std::span<const char> lines(TextEnd text_end = TextEnd::SEEN);

  // Moves the position `offset` bytes on, to the start of a line inside the
  // last stretch; gives the records passed over when `count` is set (else 0).
  // No 0x1A may be among those bytes (see TextEnd).
  std::uint64_t pass(std::size_t offset, bool count);

  // Inside a line longer than the buffer (lines() gave none): passes over
  // the records the bytes at hand are sure to make, whole pieces of
  // RECORD_CHARS characters with no line feed among them and a byte after
  // the last, and gives how many; 0 when there are none, and next() takes
  // the next record. For a count that need not look at each record.
  std::uint64_t pass_inside_line();

  // How far the position is past the start of the last stretch.
  [[nodiscard]] std::size_t offset_in_lines() const { return pos_ - lines_start_; }

  // True once a read failed; the input then ended as at its end.
  [[nodiscard]] bool failed() const { return error_ != 0; }
  // True once a read gave up at a signal that asks the run to stop
  // (READ_STOPPED): the input ended there, and the bytes of a line not yet
  // whole were dropped.
  [[nodiscard]] bool stopped() const { return stopped_; }
  [[nodiscard]] int error() const { return error_; }
  // True once a 0x1A byte ended the input: once the reader came to it, which
  // it has when it has handed out every record.
  [[nodiscard]] bool text_ended() const { return text_ended_; }
  // Whether this input is taken from a mapping of the file (ReadMode).
  [[nodiscard]] bool mapped() const { return mapped_; }
  // True once bytes of the mapping were lost: the file was cut short under
  // it. The input then ends where the file now ends, on the bytes it had,
  // as a read would have ended it; the reader hands out no record past
  // that, but a stretch lines() handed out before may hold lost bytes (as
  // zeros), and whoever searches it hands its lines from the first that
  // may hold them on to next(), which cuts them as they stand.
  // Whether the bytes up to `end`, inside what the reader handed out, are
  // the file's still: true unless bytes were lost and `end` lies past
  // where the file now ends. For output made from handed out bytes, looked
  // at after it was made (a byte copied before its page was lost is sure).
  [[nodiscard]] bool holds(const char* end) const { return !bytes_lost() || holds_after_loss(end); }
  [[nodiscard]] bool bytes_lost() const {
    // Stored by the fault's handler on this thread, between two of its
    // instructions.
    std::atomic_signal_fence(std::memory_order_acquire);
    return lost_word_ != nullptr && lost_word_->load(std::memory_order_relaxed) != SIZE_MAX;
  }

  // Starts over on another input, keeping the buffer (and told of no wait).
  void restart(InputStream& input);
  // Told before each read of the input that would wait; none: nobody.
  void set_wait(ReadWait* wait) { wait_ = wait; }

 private:
  // Whether the record at pos_ can be cut from the bytes at hand.
  [[nodiscard]] bool decided() const;
  // Moves the unread bytes to the front of the buffer (of a mapping: moves
  // the front of the buffer to them).
  void compact();
  // One read into the free end of the buffer; false when nothing came.
  bool read_some();
  // For a mapped input: hands out up to `size` more bytes at buf_ + end_,
  // moving the window along the file when it holds too few; as read() counts.
  std::ptrdiff_t read_mapped(std::size_t size);
  [[nodiscard]] bool holds_after_loss(const char* end) const;
  // The offset from buf_ where the bytes the file still holds end, once
  // bytes were lost.
  [[nodiscard]] std::size_t real_end() const;
  // Takes on a new input: mapped or read.
  void start_input(InputStream& input);
  // Where bytes of the mapping were lost: ends the input where the file
  // now ends, among the bytes not yet handed out.
  void end_at_loss();
  // Looks for 0x1A in the bytes read before `upto` that were not looked at
  // yet; at the first, the input ends there.
  void see_text_end(std::size_t upto);
  // For an input that leaves its line end to the reader: ends the input
  // after the line feed that ends it, if it is among the bytes read from
  // `before` on, and tells the input how far that was looked for.
  void cut_at_line_end(std::size_t before);

  InputStream* input_;
  bool line_end_left_;              // input_->leave_line_end()
  std::uint64_t handed_ = 0;        // bytes read from input_ (those cut off not counted)
  const Kernels* kernels_;
  ReadWait* wait_ = nullptr;
  std::size_t block_size_;
  std::size_t capacity_;            // block_size_ + RECORD_SIZE
  std::unique_ptr<char[]> buffer_;
  // The buffer the offsets below count from: buffer_, or inside the
  // window of a mapped input.
  char* buf_;
  ReadMode mode_;
  bool mapped_ = false;
  int map_fd_ = -1;
  std::uint64_t buf_file_ = 0;     // mapped: the file offset of buf_[0]
  std::unique_ptr<FileWindow> window_;  // made on the first mapped input, kept
  const std::atomic<std::size_t>* lost_word_ = nullptr;  // the window's, while mapped
  bool window_current_ = false;    // the window maps this input's bytes
  std::optional<FileIdentity> window_file_;  // the file the window maps, if it maps one
  std::size_t loss_seen_ = SIZE_MAX;  // the window's lost_from() the input was last ended at
  std::size_t pos_ = 0;             // start of the unread bytes
  std::size_t end_ = 0;             // end of the bytes read (cut at 0x1A)
  std::size_t seen_end_ = 0;        // no 0x1A before it; pos_ <= it <= end_
  std::size_t lines_start_ = 0;     // where the last stretch began
  std::size_t lf_free_end_ = 0;     // when end_: no line feed from pos_ to end_
  bool at_end_ = false;             // no more bytes will come from input_
  bool text_ended_ = false;         // a 0x1A byte made it so
  bool stopped_ = false;            // a read gave up at a stop signal
  int error_ = 0;
};

}  // namespace trawl
