// Block search against the per-record loop, exhaustively on small cases:
// every expression of up to EXPRESSION_SYMBOLS symbols over an alphabet of
// the language's own bytes, each run over files that together hold every
// short input over a byte alphabet with the line feed, the carriage return
// and the zero byte, in each context where a record's rules bite: the start
// of a line, before a CR LF, the end of a file (no final line feed, a CR at
// the very end), either side of the 127-character record cut, around a
// 0x1A, around read-block edges, and with upper case and high bytes.
// Every legal expression runs under several option words, over the files by
// name (by each engine, read in blocks of several sizes down to a
// byte) and over standard input (read in small pieces); each path must
// write what the per-record loop writes, byte for byte. The files are held
// in memory, read as regular files are, since opening, reading and closing
// some fifty files a run cost half the sweep's time in the system; one
// expression in THREADED_EVERY reads them from disk, by the file paths and
// on threads.
// The paths run the best vector level this machine has on every expression
// the stride takes; each lower level (the fallbacks: scalar, and SSE2 where
// AVX2 is best) joins them on one expression in LOWER_LEVEL_EVERY, each at
// its own offset, so that every level meets every engine and the sweep costs
// some 10% more a lower level, not twice as much.
// The sweep is cut into shards, one test each, so that ctest runs them side
// by side. A smaller sweep puts every expression of up to three symbols
// after a run longer than a block engine keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/path_diff.h"
#include "testing/temp_dir.h"

namespace trawl::testing {
namespace {

// Letters (r also makes the escape \r), the operators, a bare backslash
// (escaping whatever follows: \., \*, \[, \|, \\, \r, a backslash last),
// the line feed escape as one symbol, and a byte above 0x7F (a class tells
// it from `a` by its low seven bits only).
constexpr std::string_view SYMBOLS[] = {"a", "r", ".", "*", "^", "$", "[", "]", "-", "|", "\\", "\\n", "\xE1"};
constexpr std::size_t SYMBOL_COUNT = std::size(SYMBOLS);
constexpr std::size_t EXPRESSION_SYMBOLS = 4;
// Tests the sweep is cut into, for ctest to run side by side.
constexpr std::size_t SHARDS = 12;
// Legal expressions between two that are also searched on several threads.
constexpr std::size_t THREADED_EVERY = 192;
// Expressions the stride takes between two that a lower vector level runs too.
constexpr std::size_t LOWER_LEVEL_EVERY = 8;

constexpr std::string_view INPUT_BYTES{"ar\n\r\0", 5};
constexpr std::string_view CASE_BYTES{"aA\xE1\n", 4};
constexpr std::string_view TEXT_END_BYTES{"a\n\r\x1A", 4};

// "-e" sets nothing, and keeps an expression that begins with "-" one.
const std::vector<std::string> WORDS = {"-e", "-n", "-c", "-v", "-y", "-l"};

// Every word over `alphabet` of at most `length` bytes, shortest first,
// the empty word included.
std::vector<std::string> words_up_to(std::string_view alphabet, std::size_t length) {
  std::vector<std::string> words{""};
  std::size_t from = 0;
  for (std::size_t n = 1; n <= length; ++n) {
    const std::size_t to = words.size();
    for (std::size_t i = from; i < to; ++i) {
      for (const char c : alphabet) words.push_back(words[i] + c);
    }
    from = to;
  }
  return words;
}

std::size_t stride() {
  if (const char* text = std::getenv("TRAWL_DIFF_STRIDE")) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > 0) return static_cast<std::size_t>(value);
  }
  return TRAWL_DIFF_STRIDE;
}

// `size` bytes of lines that begin with a zero byte, so that each record's
// text is empty and costs the matcher nothing: they move what follows to a
// page edge.
std::string filler(std::size_t size) {
  std::string text;
  while (text.size() < size) text += std::string(1, '\0') + std::string(99, 'x') + "\n";
  text.resize(size);
  return text;
}

// The inputs, written once for the whole suite, on disk and in memory.
struct Inputs {
  TempDir dir;
  std::vector<std::string> files;  // as named on the command line
  MemoryFiles in_memory;
  std::string standard_input;

  Inputs() {
    // Named from inside the directory, so that names in the output are short.
    const auto add = [this](const std::string& name, const std::string& bytes) {
      files.push_back(dir.write(name, bytes).empty() ? std::string() : name);
      in_memory[name] = bytes;
    };
    // Every short input as a line of its own, after a line feed and before one.
    std::string lines;
    for (const std::string& w : words_up_to(INPUT_BYTES, 4)) lines += w + "\n";
    add("lines", lines);
    // Before a CR LF, which the record sees as its line feed.
    std::string crlf;
    for (const std::string& w : words_up_to(INPUT_BYTES, 3)) crlf += w + "\r\n";
    add("crlf", crlf);
    // Around the record cut at 127 characters, and the second cut at 254.
    std::string long_lines;
    for (const std::string& w : words_up_to(INPUT_BYTES, 2)) {
      for (std::size_t pad = 125; pad <= 127; ++pad) long_lines += std::string(pad, 'x') + w + "\n";
    }
    for (const std::string& w : words_up_to(INPUT_BYTES, 1)) {
      for (std::size_t pad = 253; pad <= 254; ++pad) long_lines += std::string(pad, 'x') + w + "\n";
    }
    add("long", long_lines);
    // The same lines again across the edge of a one-page read, after
    // filler lines of few records.
    add("shifted", filler(1000) + lines + "r" + crlf);
    // Upper case and high bytes, where folding and the low-seven-bit class
    // rule differ from plain byte equality.
    std::string cases;
    for (const std::string& w : words_up_to(CASE_BYTES, 3)) cases += w + "\n";
    add("case", cases);
    // 0x1A ends a file wherever it stands.
    std::size_t n = 0;
    for (const std::string& w : words_up_to(TEXT_END_BYTES, 2)) {
      if (w.find('\x1A') == std::string::npos) continue;
      add("end" + std::to_string(n++), "ar\n" + w + "ra\n");
    }
    for (const std::size_t at : {4095, 4096, 4097, 8191}) {
      add("end" + std::to_string(n++), filler(at) + "\x1A" + "a\nr\n");
    }
    // Every input of up to two bytes as a whole file: each ends the input
    // its own way.
    n = 0;
    for (const std::string& w : words_up_to(INPUT_BYTES, 2)) add("tail" + std::to_string(n++), w);

    standard_input = lines + crlf + "ra\r";
  }
};

class BlockExhaustiveTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  static void SetUpTestSuite() { inputs_ = new Inputs; }
  static void TearDownTestSuite() {
    delete inputs_;
    inputs_ = nullptr;
  }
  static Inputs* inputs_;
};

Inputs* BlockExhaustiveTest::inputs_ = nullptr;

TEST_P(BlockExhaustiveTest, EveryPathWritesWhatRecordsWrite) {
  ASSERT_TRUE(inputs_->dir.ok());
  const WorkingDir inside(inputs_->dir.path());
  ASSERT_TRUE(inside.ok());
  for (const std::string& file : inputs_->files) ASSERT_FALSE(file.empty()) << "could not write the inputs";
  const std::vector<SearchPath> threads = thread_paths();
  const std::size_t every = stride();
  // Paths by offset among LOWER_LEVEL_EVERY: the best level's, and at
  // offset i + 1 those of lower level i besides.
  std::vector<std::vector<SearchPath>> files_at(LOWER_LEVEL_EVERY, file_paths());
  std::vector<std::vector<SearchPath>> streams_at(LOWER_LEVEL_EVERY, stream_paths());
  const std::vector<VectorLevel> lower = lower_vector_levels();
  ASSERT_LT(lower.size(), LOWER_LEVEL_EVERY);
  for (std::size_t i = 0; i < lower.size(); ++i) {
    for (SearchPath& p : at_level(file_paths(), lower[i])) files_at[i + 1].push_back(std::move(p));
    for (SearchPath& p : at_level(stream_paths(), lower[i])) streams_at[i + 1].push_back(std::move(p));
  }

  // Expression number n, in shard n % SHARDS, is n written in base
  // SYMBOL_COUNT, one symbol per digit, after those of fewer symbols.
  std::size_t failures = 0;
  std::size_t number = 0;
  std::size_t legal = 0;
  std::size_t count = 1;
  for (std::size_t length = 1; length <= EXPRESSION_SYMBOLS; ++length) {
    count *= SYMBOL_COUNT;
    for (std::size_t digits = 0; digits < count; ++digits, ++number) {
      if (number % SHARDS != GetParam() || number / SHARDS % every != 0) continue;
      const std::size_t offset = number / SHARDS / every % LOWER_LEVEL_EVERY;
      const std::vector<SearchPath>& files = files_at[offset];
      const std::vector<SearchPath>& streams = streams_at[offset];
      std::string expression;
      for (std::size_t rest = digits, i = 0; i < length; ++i, rest /= SYMBOL_COUNT) {
        expression += SYMBOLS[rest % SYMBOL_COUNT];
      }
      // An illegal expression ends the run before any input is read.
      const RunResult compiled = run_trawl({"-e", expression}, "", SIZE_MAX, records_path().tuning);
      if (compiled.out.starts_with("Illegal expression: ")) {
        const std::string difference =
            compare_paths({"-e", expression, inputs_->files.front()}, "", files, &inputs_->in_memory);
        EXPECT_TRUE(difference.empty()) << difference;
        failures += !difference.empty();
        continue;
      }
      ++legal;
      for (const std::string& word : WORDS) {
        std::vector<std::string> args{word, expression};
        const std::string on_stream = compare_paths(args, inputs_->standard_input, streams);
        EXPECT_TRUE(on_stream.empty()) << "on standard input: " << on_stream;
        args.insert(args.end(), inputs_->files.begin(), inputs_->files.end());
        const std::string on_files = compare_paths(args, "", files, &inputs_->in_memory);
        EXPECT_TRUE(on_files.empty()) << "on the files: " << on_files;
        // Threads cut these files into thousands of ranges a run: every
        // THREADED_EVERY-th legal expression is enough to cross each cut.
        // The first of a shard is one, so that a run under a stride that
        // leaves fewer than THREADED_EVERY still goes on threads. These
        // read the files on disk, as the file paths do once more.
        // And the files in memory must be what the files on disk are to the
        // definition, or the sweep in memory would prove nothing.
        std::string on_threads;
        std::string on_disk;
        bool memory_is_disk = true;
        if ((legal - 1) % THREADED_EVERY == 0) {
          on_threads = compare_paths(args, "", threads);
          on_disk = compare_paths(args, "", files);
          const SearchPath definition = records_path();
          const SearchPath in_memory = from_memory(definition, inputs_->in_memory);
          const RunResult disk_run = run_trawl(args, "", definition.chunk, definition.tuning);
          const RunResult memory_run = run_trawl(args, "", in_memory.chunk, in_memory.tuning);
          memory_is_disk = disk_run == memory_run;
          EXPECT_TRUE(memory_is_disk) << show_args(args) << ": the files on disk (-) and in memory (+) differ:\n"
                                      << run_difference(disk_run, memory_run);
        }
        EXPECT_TRUE(on_threads.empty()) << "on the files, threaded: " << on_threads;
        EXPECT_TRUE(on_disk.empty()) << "on the files on disk: " << on_disk;
        failures += !on_stream.empty() + !on_files.empty() + !on_threads.empty() + !on_disk.empty() + !memory_is_disk;
        // One broken engine would fail most expressions: the first few say it.
        ASSERT_LT(failures, 5u) << "stopping after five differences";
      }
    }
  }
  // Each shard holds thousands of expressions, some hundreds of them legal.
  EXPECT_GT(legal * every, 100u);
  std::cout << "shard " << GetParam() << ": " << legal << " legal expressions searched\n";
}

// After a run of 65 elements, one more than a block engine keeps of a run:
// every expression of up to three symbols, on lines that hold the run and
// every short input after it (or that fall one byte short of it). The run
// ends in two literals, so that the element before a closure that follows
// is not the last one kept.
TEST(BlockExhaustiveTest, EveryPathAfterALongRun) {
  constexpr std::size_t SUFFIX_SYMBOLS = 3;
  const std::string run = std::string(63, '.') + "ra";
  std::string lines;
  for (const std::string& w : words_up_to(INPUT_BYTES, 2)) {
    lines += std::string(63, 'x') + "ra" + w + "\n";
    lines += std::string(62, 'x') + "ra" + w + "\r\n";
  }
  const MemoryFiles in_memory{{"long-run", lines}};
  const std::vector<SearchPath> files = file_paths();
  const std::size_t every = stride();
  std::size_t failures = 0;
  std::size_t number = 0;
  std::size_t count = 1;
  for (std::size_t length = 1; length <= SUFFIX_SYMBOLS; ++length) {
    count *= SYMBOL_COUNT;
    for (std::size_t digits = 0; digits < count; ++digits, ++number) {
      if (number % every != 0) continue;
      std::string expression = run;
      for (std::size_t rest = digits, i = 0; i < length; ++i, rest /= SYMBOL_COUNT) {
        expression += SYMBOLS[rest % SYMBOL_COUNT];
      }
      for (const char* word : {"-n", "-yc"}) {
        const std::string difference = compare_paths({word, expression, "long-run"}, "", files, &in_memory);
        EXPECT_TRUE(difference.empty()) << difference;
        failures += !difference.empty();
        ASSERT_LT(failures, 5u) << "stopping after five differences";
      }
    }
  }
}

std::string shard_name(const ::testing::TestParamInfo<std::size_t>& info) {
  return "shard_" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Shards, BlockExhaustiveTest, ::testing::Range<std::size_t>(0, SHARDS), shard_name);

}  // namespace
}  // namespace trawl::testing
