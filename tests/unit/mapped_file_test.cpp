// A file taken from a mapping (ReadMode::MAP) gives the records, the
// stretches and the ranges a read gives, byte for byte, across window
// moves, lines longer than a window or a buffer, CR LF, zero bytes and
// 0x1A; and a file cut short under the mapping ends the input where the
// file now ends, without a signal. POSIX only: on Windows every file is read.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/range_input.h"
#include "platform/record_reader.h"
#include "platform/vector_level.h"
#include "testing/temp_dir.h"

namespace trawl {
namespace {

// Every record next() hands out, each followed by a separator byte that no
// record holds alone, and how the input ended.
struct Taken {
  std::string records;
  bool text_ended = false;
  int error = 0;
  bool operator==(const Taken&) const = default;
};

Taken take_records(InputStream& input, std::size_t block, ReadMode mode, VectorLevel level, bool* mapped = nullptr) {
  RecordReader reader(input, block, level, mode);
  if (mapped != nullptr) *mapped = reader.mapped();
  Taken taken;
  while (const auto record = reader.next()) {
    taken.records.append(record->data(), record->size());
    taken.records += '\x01';
  }
  taken.text_ended = reader.text_ended();
  taken.error = reader.error();
  return taken;
}

// The records by stretches where there are whole lines (counted by pass())
// and next() elsewhere: how many.
std::uint64_t count_by_stretches(InputStream& input, std::size_t block, ReadMode mode, VectorLevel level) {
  RecordReader reader(input, block, level, mode);
  std::uint64_t records = 0;
  for (;;) {
    const std::span<const char> lines = reader.lines();
    if (!lines.empty()) {
      records += reader.pass(lines.size(), true);
    } else if (reader.next()) {
      ++records;
    } else {
      return records;
    }
  }
}

// Lines of every length up to a few records, CR LF and bare CR, zero bytes,
// and in a text of more than a window one line longer than a window, with
// no 0x1A until `text_end` asks.
std::string varied_text(std::size_t size, bool text_end) {
  std::mt19937 random(7);
  std::string text;
  while (text.size() < size) {
    const std::size_t length = random() % 300;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + random() % 26);
    switch (random() % 8) {
      case 0: text += "\r\n"; break;
      case 1: text += '\r'; break;
      case 2: text += '\0'; break;
      default: text += '\n'; break;
    }
    if (size > MAP_WINDOW && text.size() > size / 3 && text.size() < size / 3 + 400) text += std::string(MAP_WINDOW + 5000, 'L') + "\n";
  }
  if (text_end) text += "tail\x1A" "after the end\n";
  return text;
}

std::unique_ptr<InputStream> open_or_fail(const std::string& path) {
  std::unique_ptr<InputStream> input = open_input_file(path);
  EXPECT_NE(input, nullptr) << path;
  return input;
}

// Every STRIDE-th of the cases' blocks and levels, from TRAWL_SWEEP_STRIDE
// in the environment (the run under valgrind sets it); all where unset.
std::size_t stride() {
  if (const char* text = std::getenv("TRAWL_SWEEP_STRIDE")) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > 0) return static_cast<std::size_t>(value);
  }
  return 1;
}

TEST(MappedFileTest, RecordsAndStretchesAreThoseOfARead) {
  testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> blocks;
  };
  const Case cases[] = {
      {"small", varied_text(3000, false), {1, 2, 127, 128, 129, 4096}},
      {"0x1A", varied_text(5000, true), {1, 127, 4099}},
      {"no final line feed", "one\ntwo\r\nthree\r", {1, 2, 4096}},
      {"windows and a line longer than one", varied_text(3 * MAP_WINDOW, false), {4099, READ_BLOCK_SIZE}},
  };
  std::size_t combination = 0;
  for (const Case& c : cases) {
    const std::string path = dir.write(c.name, c.text);
    ASSERT_FALSE(path.empty());
    for (const std::size_t block : c.blocks) {
      for (const VectorLevel level : vector_levels_here()) {
        if (combination++ % stride() != 0) continue;
        SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(block) + ", " +
                     std::string(vector_level_name(level)));
        auto read = open_or_fail(path);
        auto map = open_or_fail(path);
        bool mapped = false;
        const Taken by_read = take_records(*read, block, ReadMode::READ, level);
        EXPECT_EQ(take_records(*map, block, ReadMode::MAP, level, &mapped), by_read);
        EXPECT_TRUE(mapped);
        auto read_again = open_or_fail(path);
        auto map_again = open_or_fail(path);
        EXPECT_EQ(count_by_stretches(*map_again, block, ReadMode::MAP, level),
                  count_by_stretches(*read_again, block, ReadMode::READ, level));
      }
    }
  }
}

// Cut into ranges, the mapped ranges' records put together are the file's,
// each range taken by a reader of its own or by one reader started over on
// each (whose window serves the next range where it covers it).
TEST(MappedFileTest, RangesPutTogetherAreTheFile) {
  testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string text = varied_text(2 * MAP_WINDOW, false);
  const std::string path = dir.write("ranges", text);
  ASSERT_FALSE(path.empty());
  auto whole = open_or_fail(path);
  const Taken meant = take_records(*whole, READ_BLOCK_SIZE, ReadMode::READ, best_vector_level());
  for (const std::uint64_t range : {std::uint64_t{1000}, std::uint64_t{300000}, std::uint64_t{MAP_WINDOW + 1}}) {
    SCOPED_TRACE("ranges of " + std::to_string(range));
    auto file = open_or_fail(path);
    LineRuns runs;
    Taken together;
    std::string by_one_reader;
    std::unique_ptr<RecordReader> reader;
    for (std::uint64_t from = 0; from < text.size(); from += range) {
      const std::optional<std::uint64_t> to =
          from + range < text.size() ? std::optional<std::uint64_t>(from + range) : std::nullopt;
      RangeInput input(*file, from, to, &runs);
      together.records += take_records(input, 4099, ReadMode::MAP, best_vector_level()).records;
      RangeInput again(*file, from, to);
      if (reader == nullptr) {
        reader = std::make_unique<RecordReader>(again, 4099, best_vector_level(), ReadMode::MAP);
      } else {
        reader->restart(again);
      }
      EXPECT_TRUE(reader->mapped());
      while (const auto record = reader->next()) {
        by_one_reader.append(record->data(), record->size());
        by_one_reader += '\x01';
      }
    }
    EXPECT_EQ(together.records, meant.records);
    EXPECT_TRUE(by_one_reader == meant.records) << "one reader started over on each range";
  }
}

// Cut short at a page while its mapping is read: no signal, and the records
// are those of the bytes it still holds; standard input and small sources
// that can't be mapped are read.
TEST(MappedFileTest, AFileCutShortEndsWhereItNowEnds) {
#ifdef TRAWL_FAULT_ADDRESS_WRONG
  GTEST_SKIP() << "this emulator gives a SIGBUS handler a wrong fault address, so no window can claim the fault";
#endif
  testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string text;
  for (int i = 0; text.size() < 3 * MAP_WINDOW; ++i) text += "line " + std::to_string(i) + " of the file\n";
  const std::string path = dir.write("cut", text);
  ASSERT_FALSE(path.empty());
  constexpr std::size_t CUT = 1 << 20;  // a page, far from any read block's edge
  for (const bool by_stretches : {false, true}) {
    SCOPED_TRACE(by_stretches ? "by stretches" : "by records");
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(text.size())), 0);
    ASSERT_FALSE(dir.write("cut", text).empty());
    auto input = open_or_fail(path);
    RecordReader reader(*input, READ_BLOCK_SIZE, best_vector_level(), ReadMode::MAP);
    ASSERT_TRUE(reader.mapped());
    std::string got;
    // Into the window, then cut short behind the bytes handed out.
    while (got.size() < CUT / 2) {
      const auto record = reader.next();
      ASSERT_TRUE(record);
      got.append(record->data(), record->size());
    }
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(CUT)), 0);
    if (by_stretches) {
      for (;;) {
        const std::span<const char> lines = reader.lines();
        if (lines.empty()) break;
        // What the stretch holds from where the file ended on is not the
        // file's: the reader says so, and the records cut after it are.
        const bool lost_within = !reader.holds(lines.data() + lines.size());
        if (lost_within) break;
        got.append(lines.data(), lines.size());
        (void)reader.pass(lines.size(), false);
      }
    }
    while (const auto record = reader.next()) got.append(record->data(), record->size());
    EXPECT_TRUE(reader.bytes_lost());
    EXPECT_EQ(reader.error(), 0);
    EXPECT_EQ(got.size(), CUT);
    EXPECT_TRUE(got == text.substr(0, CUT)) << "the records are not the file's first bytes";
  }
  FdInput standard_input(0, false);
  RecordReader reader(standard_input, READ_BLOCK_SIZE, best_vector_level(), ReadMode::MAP);
  EXPECT_FALSE(reader.mapped());
}

// A regular file the system can't map (sysfs gives ENODEV) is read, with
// no error.
TEST(MappedFileTest, AFileTheSystemCantMapIsRead) {
  const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
  auto read = open_input_file(path);
  auto map = open_input_file(path);
  if (read == nullptr || map == nullptr || !regular_file_size(path)) GTEST_SKIP() << "no " << path;
  bool mapped = true;
  const Taken by_read = take_records(*read, READ_BLOCK_SIZE, ReadMode::READ, best_vector_level());
  EXPECT_EQ(take_records(*map, READ_BLOCK_SIZE, ReadMode::MAP, best_vector_level(), &mapped), by_read);
  EXPECT_FALSE(mapped);
  EXPECT_FALSE(by_read.records.empty());
}

}  // namespace
}  // namespace trawl

#endif
