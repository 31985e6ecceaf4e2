// The record reader against a model that applies the record rules one byte
// at a time, at every block size that puts a boundary next to a record's
// edge and with the input handed over in chunks of every awkward size.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/record_reader.h"
#include "testing/record_model.h"
#include "testing/streams.h"

namespace trawl {
namespace {

using Records = std::vector<std::string>;

constexpr std::size_t BLOCK_SIZES[] = {1, 2, RECORD_CHARS, RECORD_SIZE, RECORD_SIZE + 1};
constexpr std::size_t CHUNK_SIZES[] = {1, 3, RECORD_SIZE, SIZE_MAX};

// The rules, byte by byte, as testing/record_model.h applies them.
Records model(std::string_view input) { return testing::model_record_texts(input); }

Records read_all(RecordReader& reader) {
  Records records;
  while (const auto record = reader.next()) records.emplace_back(record->data(), record->size());
  EXPECT_FALSE(reader.next().has_value()) << "the end stays the end";
  return records;
}

// Runs the reader over `input` at every block and chunk size.
void check_every_size(std::string_view input, const Records& expected) {
  for (const std::size_t block : BLOCK_SIZES) {
    for (const std::size_t chunk : CHUNK_SIZES) {
      SCOPED_TRACE("block " + std::to_string(block) + ", chunk " + std::to_string(chunk));
      MemoryInput in(input, chunk);
      RecordReader reader(in, block);
      EXPECT_EQ(read_all(reader), expected);
      EXPECT_FALSE(reader.failed());
    }
  }
}

std::string a(std::size_t n) { return std::string(n, 'a'); }

TEST(RecordReaderTest, RecordRules) {
  using namespace std::string_literals;
  struct Case {
    std::string input;
    Records expected;
  };
  const Case cases[] = {
      {"", {}},
      {"ab\n", {"ab\n"}},
      {"ab\ncd", {"ab\n", "cd"}},
      {"\n\n", {"\n", "\n"}},
      // Carriage returns: the raw next byte decides.
      {"ab\r\n", {"ab\n"}},
      {"\r\n", {"\n"}},
      {"ab\r\r\n", {"ab\r\n"}},
      {"a\rb\n", {"a\rb\n"}},
      {"ab\r", {"ab"}},
      {"\r", {}},
      {"a\n\r", {"a\n"}},
      {"ab\r\x1A" "cd", {"ab"}},
      {"\r\r", {"\r"}},
      // 0x1A ends the input for good.
      {"ab\x1A" "cd\n", {"ab"}},
      {"ab\n\x1A\n", {"ab\n"}},
      {"\x1A", {}},
      // A zero byte stays in the record but ends its text.
      {"a\0b\nc\n"s, {"a", "c\n"}},
      {"\0\n"s, {""}},
      {a(126) + "\0x\n"s, {a(126), "x\n"}},
      // The 127-character cut, with and without a CR next to it.
      {a(125) + "\r\n", {a(125) + "\n"}},
      {a(126) + "\r\n", {a(126) + "\n"}},
      {a(127) + "\r\n", {a(127), "\n"}},
      {a(126) + "\r\r\n", {a(126) + "\r", "\n"}},
      {a(126) + "\r", {a(126)}},
      {a(127) + "\r", {a(127)}},
      {a(127), {a(127)}},
      {a(127) + "\n", {a(127), "\n"}},
      {a(126) + "\n", {a(126) + "\n"}},
      {a(253) + "\r\n", {a(127), a(126) + "\n"}},
      {a(300) + "\n", {a(127), a(127), a(46) + "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    ASSERT_EQ(model(c.input), c.expected) << "the model itself";
    check_every_size(c.input, c.expected);
  }
}

// Hands out `bytes`, at most `chunk` at a time, then fails every read
// (or, `stopped`, gives READ_STOPPED: a signal asked the run to stop).
class FailingInput final : public InputStream {
 public:
  FailingInput(std::string_view bytes, std::size_t chunk, bool stopped = false)
      : bytes_(bytes), chunk_(chunk), stopped_(stopped) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    if (bytes_.empty()) {
      ++failed_reads;
      if (stopped_) return READ_STOPPED;
      error_ = EIO;
      return -1;
    }
    const std::size_t n = std::min({size, chunk_, bytes_.size()});
    bytes_.copy(buffer, n);
    bytes_.remove_prefix(n);
    return static_cast<std::ptrdiff_t>(n);
  }
  int failed_reads = 0;

 private:
  std::string_view bytes_;
  std::size_t chunk_;
  bool stopped_;
};

TEST(RecordReaderTest, ReadErrorEndsTheInputAndKeepsTheRecordsBefore) {
  const std::string inputs[] = {"", "ab\ncd\n", "ab\ncd", "ab\r", a(200) + "\nxy\n" + a(130)};
  for (const std::string& input : inputs) {
    for (const std::size_t block : BLOCK_SIZES) {
      for (const std::size_t chunk : CHUNK_SIZES) {
        SCOPED_TRACE(::testing::PrintToString(input) + " block " + std::to_string(block) + ", chunk " +
                     std::to_string(chunk));
        FailingInput in(input, chunk);
        RecordReader reader(in, block);
        EXPECT_EQ(read_all(reader), model(input));
        EXPECT_TRUE(reader.failed());
        EXPECT_EQ(reader.error(), EIO);
        EXPECT_EQ(in.failed_reads, 1) << "no read after the failed one";
      }
    }
  }
}

// A read that gives up at a stop signal ends the input after the last whole
// line: the bytes of one not yet whole are not handed out as a record, as a
// read error's or the end's would be.
TEST(RecordReaderTest, AStopEndsTheInputAtTheLastWholeLine) {
  const std::string inputs[] = {"", "ab\ncd\n", "ab\ncd", "ab\r", a(200) + "\nxy\n" + "x\r"};
  for (const std::string& input : inputs) {
    for (const std::size_t block : BLOCK_SIZES) {
      for (const std::size_t chunk : CHUNK_SIZES) {
        SCOPED_TRACE(::testing::PrintToString(input) + " block " + std::to_string(block) + ", chunk " +
                     std::to_string(chunk));
        FailingInput in(input, chunk, true);
        RecordReader reader(in, block);
        const std::size_t whole = input.rfind('\n') == std::string::npos ? 0 : input.rfind('\n') + 1;
        EXPECT_EQ(read_all(reader), model(input.substr(0, whole)));
        EXPECT_TRUE(reader.stopped());
        EXPECT_FALSE(reader.failed());
        EXPECT_EQ(in.failed_reads, 1) << "no read after the one that gave up";
      }
    }
  }
}

TEST(RecordReaderTest, NothingAfterTextEndIsRead) {
  for (const std::size_t block : BLOCK_SIZES) {
    for (const std::size_t chunk : CHUNK_SIZES) {
      SCOPED_TRACE("block " + std::to_string(block) + ", chunk " + std::to_string(chunk));
      FailingInput in("ab\n\x1A", chunk);
      RecordReader reader(in, block);
      EXPECT_EQ(read_all(reader), Records{"ab\n"});
      EXPECT_FALSE(reader.failed());
      EXPECT_EQ(in.failed_reads, 0);
    }
  }
}

TEST(RecordReaderTest, RandomInputsFollowTheModel) {
  constexpr std::uint32_t SEED = 0x7EC0;
  constexpr int INPUTS = 1500;
  constexpr char ALPHABET[] = {'a', '\n', '\r', '\0', TEXT_END};
  // Weights per profile: long lines, short lines, CR-heavy. 0x1A stays rare,
  // so that most inputs are read to their end.
  const std::vector<std::vector<int>> profiles = {
      {200, 1, 20, 5, 1}, {100, 30, 30, 10, 1}, {50, 20, 100, 5, 1}};
  std::mt19937 random(SEED);
  for (int n = 0; n < INPUTS; ++n) {
    const auto& weights = profiles[random() % profiles.size()];
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::string input(random() % 400, 'a');
    for (char& c : input) c = ALPHABET[pick(random)];
    SCOPED_TRACE("seed " + std::to_string(SEED) + ", input " + std::to_string(n) + ": " +
                 ::testing::PrintToString(input));
    check_every_size(input, model(input));
    if (::testing::Test::HasFailure()) break;
  }
}

// The bytes of a stretch up to the line that holds its first 0x1A: all a
// search that takes it with TextEnd::UNSEEN may pass over (it stops there).
std::size_t passable(std::span<const char> lines, TextEnd text_end) {
  const std::string_view bytes(lines.data(), lines.size());
  if (text_end == TextEnd::SEEN) {
    EXPECT_EQ(bytes.find(TEXT_END), std::string_view::npos) << "a stretch looked at holds no 0x1A";
    return bytes.size();
  }
  const std::size_t stop = bytes.find(TEXT_END);
  if (stop == std::string_view::npos) return bytes.size();
  const std::size_t lf = bytes.find_last_of('\n', stop);
  return lf == std::string_view::npos ? 0 : lf + 1;
}

constexpr TextEnd TEXT_ENDS[] = {TextEnd::SEEN, TextEnd::UNSEEN};
const char* name(TextEnd text_end) { return text_end == TextEnd::SEEN ? "seen" : "unseen"; }

// Passing over a stretch of whole lines must count exactly the records the
// model cuts from them, so that every record handed out after it is the
// model's record of the same number; a stretch always ends after a line
// feed, and is raw: what it holds are the bytes read, not yet the records.
// A stretch not looked at for 0x1A may run past one; the lines before it are
// passed over as a search that stops at it would.
TEST(RecordReaderTest, PassingOverLinesCountsTheirRecords) {
  constexpr std::uint32_t SEED = 0x5C1B;
  constexpr int INPUTS = 400;
  constexpr char ALPHABET[] = {'a', 'b', 'x', '\n', '\r', '\0', TEXT_END};
  const std::vector<int> weights = {300, 20, 3, 20, 10, 2, 1};
  std::mt19937 random(SEED);
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  for (int n = 0; n < INPUTS; ++n) {
    std::string input(random() % 700, 'a');
    for (char& c : input) c = ALPHABET[pick(random)];
    // Lines whose ends fall at and around a record's edge, with and without
    // the carriage return that can save a piece.
    constexpr std::size_t EDGES[] = {RECORD_CHARS - 2, RECORD_CHARS - 1, RECORD_CHARS, 2 * RECORD_CHARS - 1,
                                     2 * RECORD_CHARS, 5 * RECORD_CHARS + 1};
    for (int line = random() % 4; line > 0; --line) {
      input.insert(random() % (input.size() + 1),
                   a(EDGES[random() % std::size(EDGES)]) + (random() % 2 ? "\r\n" : "\n"));
    }
    const Records expected = model(input);
    for (const std::size_t block : BLOCK_SIZES) {
      for (const TextEnd text_end : TEXT_ENDS) {
        SCOPED_TRACE("seed " + std::to_string(SEED) + ", input " + std::to_string(n) + ", block " +
                     std::to_string(block) + ", " + name(text_end) + ": " + ::testing::PrintToString(input));
        MemoryInput in(input, 1 + random() % 200);
        RecordReader reader(in, block);
        std::size_t number = 0;
        for (;;) {
          if (random() % 2) {
            const auto lines = reader.lines(text_end);
            if (!lines.empty()) {
              ASSERT_EQ(lines.back(), '\n');
              ASSERT_EQ(lines.size(), std::string_view(lines.data(), lines.size()).find_last_of('\n') + 1);
              // Pass over some whole lines, then take records from the next.
              const std::size_t most = passable(lines, text_end);
              std::size_t cut = 0;
              for (std::size_t at = 0; at < most; ++at) {
                if (lines[at] == '\n' && random() % 3 == 0) cut = at + 1;
              }
              number += reader.pass(cut, true);
              ASSERT_EQ(reader.offset_in_lines(), cut);
            }
          }
          const auto record = reader.next();
          if (!record) break;
          ASSERT_LT(number, expected.size());
          ASSERT_EQ(std::string(record->data(), record->size()), expected[number]) << "record " << number;
          ++number;
        }
        EXPECT_EQ(number, expected.size());
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
}

// A 0x1A at every offset of the first 64-byte chunks, and so at the start
// and the end of reads, right after a line feed, inside a long line and
// beside a carriage return: a search that takes each stretch unseen and
// passes over all it may still gets the model's records, and the reader
// knows the input ended there; and no read is made past it.
TEST(RecordReaderTest, TextEndAnywhereInAnUnseenStretch) {
  const std::string lines = "ab\n" + a(130) + "\r\n\rcd\n\n" + a(60) + "\n";
  for (std::size_t at = 0; at <= lines.size(); ++at) {
    const std::string input = lines.substr(0, at) + TEXT_END + lines.substr(at);
    const Records expected = model(input);
    for (const std::size_t block : {std::size_t{1}, RECORD_CHARS, std::size_t{64}, input.size() + 1}) {
      for (const TextEnd text_end : TEXT_ENDS) {
        SCOPED_TRACE("0x1A at " + std::to_string(at) + ", block " + std::to_string(block) + ", " + name(text_end));
        const std::string read_before_failing = input.substr(0, at + 1);
        FailingInput in(read_before_failing, 7);
        RecordReader reader(in, block);
        std::size_t number = 0;
        for (;;) {
          const auto stretch = reader.lines(text_end);
          number += reader.pass(passable(stretch, text_end), true);
          const auto record = reader.next();
          if (!record) break;
          ASSERT_LT(number, expected.size());
          ASSERT_EQ(std::string(record->data(), record->size()), expected[number]) << "record " << number;
          ++number;
        }
        EXPECT_EQ(number, expected.size());
        EXPECT_TRUE(reader.text_ended());
        EXPECT_EQ(in.failed_reads, 0) << "a read past the 0x1A";
      }
    }
  }
}

// count_records against the model on lines of every length around the
// record edges, with and without a carriage return before the line feed.
TEST(RecordReaderTest, CountRecordsFollowsTheModel) {
  std::string lines;
  for (std::size_t length = 0; length < 4 * RECORD_CHARS + 3; ++length) {
    lines += a(length) + "\n";
    lines += a(length) + "\r\n";
    lines += '\r';
    lines += a(length);
    lines += "\r\r\n";
  }
  for (std::size_t start = 0; start < 70; ++start) {
    // Every alignment of the 64-byte chunks against the lines.
    const std::string text = a(start) + "\n" + lines;
    EXPECT_EQ(count_records(text.data(), text.data() + text.size()), model(text).size()) << start;
  }
}

// tally_records against the model's records at every level: lines of every
// length around the record edges, bare ones (a line feed alone, CR LF, CR CR
// LF), long lines whose last record is their line feed alone or a CR and it,
// at every alignment of the 64-byte chunks.
TEST(RecordReaderTest, TallyRecordsFollowsTheModel) {
  std::string lines;
  for (std::size_t length = 0; length < 3 * RECORD_CHARS + 3; ++length) {
    lines += a(length) + "\n\n" + a(length) + "\r\n\r\n\r\r\n";
    lines += '\r';
    lines += a(length);
    lines += "\r\n";
  }
  for (const VectorLevel level : vector_levels_here()) {
    for (std::size_t start = 0; start < 70; start += 3) {
      const std::string text = std::string(start % 5, '\n') + a(start) + "\n" + lines;
      const Records records = model(text);
      std::uint64_t bare = 0;
      for (const std::string& record : records) bare += record == "\n" ? 1 : 0;
      const RecordTally tally = tally_records(text.data(), text.data() + text.size(), level);
      EXPECT_EQ(tally.records, records.size()) << vector_level_name(level) << ", " << start;
      EXPECT_EQ(tally.bare, bare) << vector_level_name(level) << ", " << start;
    }
  }
}

// NamedLines against the plain answer (the line feed before the hit, the
// one at or after it, the model's records of the lines between) at every
// vector level, over lines of every length around the record and the
// 64-byte window, hits asked for in order at every distance: in the same
// line, the next, a few lines on, and far on.
TEST(RecordReaderTest, NamedLinesFindTheHitsLines) {
  std::mt19937 random(23);
  std::string text;
  while (text.size() < 20000) {
    // Mostly short lines, some of a record's length and either side of it.
    const std::size_t kind = random() % 8;
    const std::size_t length = kind == 0   ? RECORD_CHARS - 3 + random() % 6
                               : kind == 1 ? 100 + random() % 300
                               : kind == 2 ? random() % 3
                                           : random() % 70;
    text += a(length);
    if (random() % 5 == 0) text += '\r';
    text += '\n';
  }
  for (const VectorLevel level : vector_levels_here()) {
    for (const std::size_t reach : {std::size_t{8}, std::size_t{70}, std::size_t{300}, std::size_t{3000}}) {
      SCOPED_TRACE(std::string(vector_level_name(level)) + ", hits up to " + std::to_string(reach) + " on");
      NamedLines named(text.data(), text.size(), level);
      std::size_t from = 0;
      for (int asked = 0; from < text.size(); ++asked) {
        const std::size_t hit = std::min(text.size() - 1, from + random() % reach);
        const bool count = asked % 3 != 0;
        const std::size_t lf = text.rfind('\n', hit == 0 ? 0 : hit - 1);
        const std::size_t start = hit == from || lf == std::string::npos || lf < from ? from : lf + 1;
        const std::size_t end = text.find('\n', hit) + 1;
        const NamedLines::Line line = named.line_of(from, hit, count);
        ASSERT_EQ(line.start, start) << "from " << from << ", hit " << hit;
        ASSERT_EQ(line.end, end) << "from " << from << ", hit " << hit;
        if (count) {
          ASSERT_EQ(line.passed, model(std::string_view(text).substr(from, start - from)).size())
              << "from " << from << ", hit " << hit;
        }
        from = end;
      }
    }
  }
}

}  // namespace
}  // namespace trawl
