// The text-mode record reader: the one place that knows how input becomes
// records. Text mode sits below the record split, as a text-mode stream does:
//   - a carriage return right before a line feed, or right before the end of
//     the input, is dropped (the raw next byte decides: CR CR LF gives CR LF);
//   - byte 0x1A ends the input for good, and nothing after it is read;
// and then records are cut from what is left:
//   - a record ends after its first line feed (kept), at RECORD_CHARS
//     characters, or at the end of the input; input ending right after a line
//     feed gives no further, empty record;
//   - a zero byte is kept in the record, but the text handed out ends there.
// Input is read in blocks of `block_size` bytes into one buffer that never
// grows; records are views into that buffer, valid until the next call.
// Tested by tests/unit/record_reader_test.cpp (against a byte-at-a-time model,
// at block sizes 1, 2, 127, 128 and 129) and fuzz/record_reader_fuzz.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/input.h"

namespace trawl {

// A record's buffer holds RECORD_SIZE bytes: RECORD_CHARS characters and the
// terminating zero.
inline constexpr std::size_t RECORD_SIZE = 128;
inline constexpr std::size_t RECORD_CHARS = RECORD_SIZE - 1;
inline constexpr char TEXT_END = 0x1A;
inline constexpr std::size_t READ_BLOCK_SIZE = 128 * 1024;

class RecordReader {
 public:
  explicit RecordReader(InputStream& input, std::size_t block_size = READ_BLOCK_SIZE);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // The next record's text (cut at its first zero byte, so possibly empty),
  // or none at the end of the input. The bytes may be changed in place (case
  // folding) until the next call.
  [[nodiscard]] std::optional<std::span<char>> next();

  // Passes over the records that lie wholly before the next byte of the
  // input equal to one of `needles`, without handing them out, and gives how
  // many it passed. A record cut from the same line as such a byte, or from
  // a line not yet read to its end, is left for next(), so whatever a caller
  // skips with this holds none of those bytes in its raw text.
  [[nodiscard]] std::uint64_t skip_before(std::span<const char> needles);

  // True once a read failed; the input then ended as at its end.
  [[nodiscard]] bool failed() const { return error_ != 0; }
  [[nodiscard]] int error() const { return error_; }

 private:
  // Makes at least RECORD_SIZE bytes available from pos_ (a record's
  // characters plus the one byte of look-ahead the CR rule needs), unless the
  // input ends first.
  void fill();

  InputStream& input_;
  std::size_t block_size_;
  std::unique_ptr<char[]> buffer_;  // RECORD_SIZE + block_size_ bytes
  std::size_t pos_ = 0;             // start of the unread bytes
  std::size_t end_ = 0;             // end of the bytes read (cut at 0x1A)
  std::size_t next_zero_ = 0;       // first zero byte at or after pos_, or end_
  bool at_end_ = false;             // no more bytes will come from input_
  int error_ = 0;
};

}  // namespace trawl
