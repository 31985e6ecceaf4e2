// The record reader over any bytes, at any block size and any read size,
// against a model that applies the record rules one byte at a time:
//   - text mode: the input ends for good at the first 0x1A; a carriage return
//     is dropped when the raw byte after it is a line feed or the input ends
//     there, and kept otherwise;
//   - records: a record ends after its first line feed (kept), at
//     RECORD_CHARS characters, or at the end of the input;
//   - the text handed out ends at the record's first zero byte.
// Between records the target may also take the stretch of whole lines the
// reader holds and pass over some of its lines: the count pass() gives must
// be the number of model records they stand for, and the next record must be
// the model's next after those. A stretch may be taken without the reader
// having looked at it for 0x1A (TextEnd::UNSEEN): the target then passes
// over lines only up to the first 0x1A in it, as a search that stops there.
// Any difference traps, after the first differing record is written out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input_bytes.h"
#include "platform/record_reader.h"
#include "testing/record_model.h"
#include "testing/streams.h"

namespace {

// Several blocks of the largest block size tried, and a few hundred records:
// every boundary case fits many times over, and longer inputs only make each
// execution slower.
constexpr std::size_t INPUT_LIMIT = 64 * 1024;
constexpr std::size_t MAX_BLOCK = 300;
// Past the block size, larger reads behave alike; a little past it covers reads
// that are cut by the block, not by the source.
constexpr std::size_t MAX_CHUNK = MAX_BLOCK + 2;
constexpr unsigned SCHEDULE_BITS = 8;

void show(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s (%zu):", what, text.size());
  for (const char c : text) std::fprintf(stderr, " %02X", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > INPUT_LIMIT) return -1;
  // Two bytes choose the block size, two the read size; a byte whether
  // stretches are taken unseen (its top bit) and how many lines of one to
  // pass over (the rest: every n-th line feed ends the part passed); a byte
  // the schedule (bit i % 8 set: pass over lines before the
  // i-th call of next()); the rest is the input.
  trawl::fuzzing::InputBytes input_bytes(data, size);
  const std::size_t block = input_bytes.in_range(1, MAX_BLOCK);
  const std::size_t chunk = input_bytes.in_range(1, MAX_CHUNK);
  const unsigned pass_byte = input_bytes.byte();
  const trawl::TextEnd text_end = (pass_byte & 0x80u) != 0 ? trawl::TextEnd::UNSEEN : trawl::TextEnd::SEEN;
  const unsigned lines_to_pass = pass_byte & 0x7Fu;
  const std::uint8_t schedule = input_bytes.byte();
  const std::string bytes(input_bytes.rest());

  const std::vector<std::string> whole = trawl::testing::model_records(bytes);  // before the zero cut
  const std::vector<std::string> expected = trawl::testing::model_record_texts(bytes);
  trawl::MemoryInput input(bytes, chunk);
  trawl::RecordReader reader(input, block);
  std::size_t index = 0;
  for (unsigned call = 0;; ++call) {
    if ((schedule >> (call % SCHEDULE_BITS)) & 1u) {
      const std::span<const char> lines = reader.lines(text_end);
      if (!lines.empty() && lines.back() != '\n') __builtin_trap();
      const std::string_view held(lines.data(), lines.size());
      const std::size_t stop = held.find(trawl::TEXT_END);
      if (stop != std::string_view::npos && text_end == trawl::TextEnd::SEEN) __builtin_trap();
      const std::size_t passable = stop == std::string_view::npos ? lines.size() : stop;
      std::size_t cut = 0;
      unsigned seen = 0;
      for (std::size_t at = 0; at < passable && seen < lines_to_pass; ++at) {
        if (lines[at] == '\n') {
          cut = at + 1;
          ++seen;
        }
      }
      const std::uint64_t passed = reader.pass(cut, true);
      if (passed > expected.size() - index) {
        std::fprintf(stderr, "block %zu, chunk %zu: passed %llu records at %zu of %zu\n", block, chunk,
                     static_cast<unsigned long long>(passed), index, expected.size());
        __builtin_trap();
      }
      index += passed;
    }
    const auto record = reader.next();
    if (!record) break;
    const std::string_view got(record->data(), record->size());
    if (index >= expected.size() || got != expected[index]) {
      std::fprintf(stderr, "block %zu, chunk %zu, record %zu\n", block, chunk, index);
      show("reader", got);
      if (index < expected.size()) show("model", expected[index]);
      __builtin_trap();
    }
    ++index;
  }
  if (index != expected.size()) {
    std::fprintf(stderr, "block %zu, chunk %zu: %zu records, the model has %zu\n", block, chunk, index,
                 expected.size());
    __builtin_trap();
  }
  // Memory never fails to read, the end stays the end, and a 0x1A was met.
  if (reader.failed() || reader.next() || !reader.lines().empty()) __builtin_trap();
  if (reader.text_ended() != (bytes.find(trawl::TEXT_END) != std::string::npos)) __builtin_trap();
  return 0;
}
