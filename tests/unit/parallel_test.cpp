// The search on several threads writes what the search on one core writes:
// ranges of a file cut where they must be, read errors and failed writes
// met where one core meets them, and the cases where a cut matters (CR LF,
// 0x1A and zero bytes next to a cut, long lines, names_only) on every
// thread count and many range sizes. The random and exhaustive sweeps
// (block_random_test, block_exhaustive_test) hold the threads to one core
// on many more inputs.
#include <fcntl.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <sched.h>
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "front/run.h"
#include "front/search.h"
#include "platform/cpus.h"
#include "platform/descriptors.h"
#include "platform/range_input.h"
#include "platform/record_reader.h"
#include "testing/byte_diff.h"
#include "testing/environment.h"
#include "testing/in_process.h"
#include "testing/path_diff.h"
#include "testing/streams.h"
#include "testing/temp_dir.h"

#include <cstdlib>
#include <fstream>

namespace trawl::testing {
namespace {

// Reads a range to its end in reads of `step` bytes.
std::string read_range(RangeInput& range, std::size_t step) {
  std::string bytes;
  std::vector<char> buffer(step);
  for (;;) {
    const std::ptrdiff_t got = range.read(buffer.data(), step);
    if (got <= 0) {
      EXPECT_EQ(got, 0);
      return bytes;
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

std::vector<std::string> range_inputs() {
  std::vector<std::string> inputs = {"", "\n", "a", "abc\ndef\n", "abc\ndef", "\n\n\n\n", "x\r\ny\r\n",
                                     std::string(300, 'x') + "\nshort\n" + std::string(40, 'y')};
  std::mt19937 random(7);
  for (int n = 0; n < 20; ++n) {
    std::string text;
    const std::size_t size = random() % 400;
    for (std::size_t i = 0; i < size; ++i) text += "ab\n\r\x1A"[random() % (n % 2 == 0 ? 3 : 5)];
    inputs.push_back(text);
  }
  return inputs;
}

// A file that counts the reads made of it.
class CountedFile final : public InputStream {
 public:
  explicit CountedFile(const InputStream& file) : file_(file) {}
  std::ptrdiff_t read(char*, std::size_t) override { return -1; }
  [[nodiscard]] std::optional<std::uint64_t> positional_size() const override { return file_.positional_size(); }
  std::ptrdiff_t read_at(char* buffer, std::size_t size, std::uint64_t offset) const override {
    ++reads;
    return file_.read_at(buffer, size, offset);
  }
  mutable int reads = 0;

 private:
  const InputStream& file_;
};

// Ranges of every size split a file into pieces that hold it once, in
// order, each beginning a line, each but the last ending one; a range
// says it ended short only when the file's end came before its own.
TEST(RangeInputTest, RangesHoldTheFileOnceInWholeLines) {
  for (const std::string& text : range_inputs()) {
    const MemoryFile file(text);
    for (std::size_t size = 1; size <= text.size() + 2; size += size < 16 ? 1 : 13) {
      const std::size_t ranges = text.empty() ? 1 : (text.size() + size - 1) / size;
      std::string whole;
      for (std::size_t k = 0; k < ranges; ++k) {
        const std::optional<std::uint64_t> to = k + 1 < ranges ? std::optional<std::uint64_t>((k + 1) * size)
                                                               : std::nullopt;
        RangeInput range(file, k * size, to);
        const std::string piece = read_range(range, 1 + (k * 7 + size) % 9);
        const std::string where = "size " + std::to_string(size) + ", range " + std::to_string(k) + " of " +
                                  std::to_string(ranges) + ", file of " + std::to_string(text.size());
        if (!piece.empty() && !whole.empty()) {
          EXPECT_EQ(whole.back(), '\n') << where;
        }
        whole += piece;
        if (to && !range.ended_short() && !piece.empty()) {
          EXPECT_EQ(piece.back(), '\n') << where;
        }
        if (range.ended_short()) {
          EXPECT_EQ(whole.size(), text.size()) << where;
        }
      }
      EXPECT_EQ(whole, text) << "ranges of " << size;
    }
  }
}

// Ranges read in order, sharing what they know of lines that run across
// them, still hold the file once; and a range inside a line that an
// earlier range has read through is empty without a read of its own.
TEST(RangeInputTest, RangesInsideALongLineGiveWay) {
  for (const std::string& text : range_inputs()) {
    const MemoryFile file(text);
    for (std::size_t size = 1; size <= text.size() + 2; size += size < 16 ? 1 : 13) {
      const std::size_t ranges = text.empty() ? 1 : (text.size() + size - 1) / size;
      LineRuns runs;
      std::string whole;
      for (std::size_t k = 0; k < ranges; ++k) {
        const std::optional<std::uint64_t> to = k + 1 < ranges ? std::optional<std::uint64_t>((k + 1) * size)
                                                               : std::nullopt;
        RangeInput range(file, k * size, to, &runs);
        whole += read_range(range, 1 + (k * 7 + size) % 9);
      }
      EXPECT_EQ(whole, text) << "ranges of " << size;
    }
  }

  const std::string line = "a\n" + std::string(1000, 'x') + "\nend\n";
  const MemoryFile memory(line);
  CountedFile file(memory);
  LineRuns runs;
  RangeInput first(file, 0, 100, &runs);
  EXPECT_EQ(read_range(first, 64), line.substr(0, 1003));
  for (std::uint64_t from = 100; from < 1000; from += 100) {
    file.reads = 0;
    RangeInput inside(file, from, from + 100, &runs);
    EXPECT_EQ(read_range(inside, 64), "") << from;
    EXPECT_EQ(file.reads, 0) << from;
  }
  RangeInput last(file, 1000, std::nullopt, &runs);
  EXPECT_EQ(read_range(last, 64), "end\n");
}

// The records a reader cuts from `input`, each followed by "|"; whether a
// 0x1A ended it.
bool read_records(RecordReader& reader, std::string& records) {
  while (const auto record = reader.next()) records.append(record->data(), record->size()).append("|");
  return reader.text_ended();
}

// A reader takes over the look for a range's end, and so sees the bytes
// past its nominal end once: one reader, kept from range to range as a
// searcher keeps it, in reads of many sizes, cuts from the ranges in order
// the records it cuts from the whole file (up to a 0x1A, which ends the
// file); and the ranges inside a line that such a reader has read through
// are still empty without a read.
TEST(RangeInputTest, AReaderFindsTheRangesEnd) {
  std::vector<std::string> inputs = range_inputs();
  inputs.push_back(std::string(300, '\0') + "\r\nx\n" + std::string(260, 'y') + "\r");
  for (const std::string& text : inputs) {
    const MemoryFile file(text);
    MemoryInput whole_input(text);
    RecordReader whole_reader(whole_input);
    std::string want;
    read_records(whole_reader, want);
    for (const std::size_t block : {1, 2, 7, 128, 4096}) {
      for (std::size_t size = 1; size <= text.size() + 2; size += size < 16 ? 1 : 13) {
        const std::size_t ranges = text.empty() ? 1 : (text.size() + size - 1) / size;
        LineRuns runs;
        MemoryInput nothing("");
        RecordReader reader(nothing, block);
        std::string got;
        for (std::size_t k = 0; k < ranges; ++k) {
          const std::optional<std::uint64_t> to = k + 1 < ranges ? std::optional<std::uint64_t>((k + 1) * size)
                                                                 : std::nullopt;
          RangeInput range(file, k * size, to, &runs);
          reader.restart(range);
          if (read_records(reader, got)) break;
        }
        EXPECT_EQ(got, want) << "ranges of " << size << ", reads of " << block << ", on "
                             << e2e::quote_bytes(text, 200);
      }
    }
  }

  const std::string line = "a\n" + std::string(1000, 'x') + "\nend\n";
  const MemoryFile memory(line);
  CountedFile file(memory);
  LineRuns runs;
  RangeInput first(file, 0, 100, &runs);
  RecordReader reader(first, 64);
  std::string records;
  read_records(reader, records);
  const std::string first_range = line.substr(0, 1003);
  MemoryInput first_line(first_range);
  RecordReader line_reader(first_line);
  std::string want;
  read_records(line_reader, want);
  EXPECT_EQ(records, want);
  for (std::uint64_t from = 100; from < 1000; from += 100) {
    file.reads = 0;
    RangeInput inside(file, from, from + 100, &runs);
    EXPECT_EQ(read_range(inside, 64), "") << from;
    EXPECT_EQ(file.reads, 0) << from;
  }
}

TEST(RangeInputTest, ReadErrorEndsTheRange) {
  const MemoryFile file("one\ntwo\nthree\n", 6);
  RangeInput first(file, 0, 4);
  char buffer[64];
  EXPECT_EQ(first.read(buffer, sizeof buffer), 4);  // "one\n", before the failing byte
  EXPECT_EQ(first.read(buffer, sizeof buffer), 0);
  RangeInput second(file, 4, 9);
  EXPECT_EQ(second.read(buffer, sizeof buffer), 2);  // "tw", then the failure
  EXPECT_EQ(second.read(buffer, sizeof buffer), -1);
  EXPECT_EQ(second.error(), EIO);
  RangeInput third(file, 9, std::nullopt);  // its start can't even be found
  EXPECT_EQ(third.read(buffer, sizeof buffer), -1);
  EXPECT_EQ(third.error(), EIO);
}

// Thread counts and range sizes that put cuts everywhere, with little room
// for output that waits its turn.
std::vector<SearchPath> cut_paths(const std::vector<std::size_t>& thread_counts = {2, 3, 8},
                                  const std::vector<std::size_t>& range_sizes = {1, 2, 3, 5, 127, 128, 4096}) {
  std::vector<SearchPath> paths;
  for (const std::size_t threads : thread_counts) {
    for (const std::size_t range : range_sizes) {
      SearchPath path;
      path.name = std::to_string(threads) + " threads, ranges of " + std::to_string(range);
      path.tuning.threads = threads;
      path.tuning.range_size = range;
      path.tuning.waiting_output = range % 2 == 0 ? 1 : 300;
      paths.push_back(path);
    }
  }
  return paths;
}

RunResult run_with_files(const std::vector<std::string>& args, const std::vector<std::string>& contents,
                         std::uint64_t fail_at, SearchTuning tuning, std::uint64_t fail_until = UINT64_MAX) {
  // Files "f0", "f1", ... hold `contents`; reads of "f0" fail from
  // `fail_at` on, up to `fail_until`.
  tuning.open_file = [&](const std::string& name) -> std::unique_ptr<InputStream> {
    if (name.size() < 2 || name[0] != 'f') return nullptr;
    const std::size_t index = std::stoul(name.substr(1));
    if (index >= contents.size()) return nullptr;
    return std::make_unique<MemoryFile>(contents[index], index == 0 ? fail_at : UINT64_MAX, fail_until);
  };
  std::vector<std::string> argv{"trawl"};
  argv.insert(argv.end(), args.begin(), args.end());
  MemoryInput in("");
  StringOutput out;
  StringOutput err;
  const int status = run(argv, in, out, err, tuning);
  return {out.text, err.text, status};
}

std::string compare_on_files(const std::vector<std::string>& args, const std::vector<std::string>& contents,
                             std::uint64_t fail_at, const std::vector<SearchPath>& paths) {
  const SearchPath definition = records_path();
  const RunResult want = run_with_files(args, contents, fail_at, definition.tuning);
  for (const SearchPath& path : paths) {
    const std::string difference = run_difference(want, run_with_files(args, contents, fail_at, path.tuning));
    if (!difference.empty()) {
      return show_args(args) + " (reads of f0 fail at " + std::to_string(fail_at) + ")\n" + definition.name +
             " (-) and " + path.name + " (+) differ:\n" + difference;
    }
  }
  return {};
}

const std::vector<std::string> WORDS = {"-e", "-n", "-c", "-l", "-ln", "-lc", "-vn", "-vc", "-vl", "-yn", "-hn"};

// The cases of a sweep of cuts taken: every one, or under an emulator every
// few (TRAWL_DIFF_STRIDE, which the environment may override). A stride
// prime to the counts of option words (11 and 5) still meets every word and
// expression.
std::size_t sweep_stride() {
  if (const char* text = std::getenv("TRAWL_DIFF_STRIDE")) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > 0) return static_cast<std::size_t>(value);
  }
  return TRAWL_DIFF_STRIDE;
}

// Each input puts what a cut must not break next to every possible cut.
const std::vector<std::string> CUT_INPUTS = {
    "ab\r\nra\r\n\r\nb\r\n",                              // CR LF pairs
    "a\rb\r\r\nr\r",                                       // lone CRs, one at the very end
    "ab\nr\x1A" "a\nab\n",                                 // 0x1A ends it for good
    "\x1A" "ab\n",                                         // at once
    "ab\n\x1A",                                            // right after a line feed
    "a\0b\nr\0\nab\n",                                     // zero bytes
    std::string(126, 'r') + "a\n" + std::string(127, 'a') + "\n" + std::string(260, 'b') + "a\nab",  // long lines
    "r\nr\nr\nr\nr\nr\nab\n",                              // the only hit in the last range
};

TEST(ParallelTest, CutsFallAnywhereAndChangeNothing) {
  const std::vector<SearchPath> paths = cut_paths();
  std::size_t failures = 0;
  const std::size_t every = sweep_stride();
  std::size_t at = 0;
  for (const std::string expression : {"a", "^a", "a$", "[^x]", "b|a", "^$"}) {
    for (const std::string& word : WORDS) {
      if (at++ % every != 0) continue;
      // Every input alone, then all of them after one another.
      for (const std::string& input : CUT_INPUTS) {
        const std::string difference = compare_on_files({word, expression, "f0"}, {input}, UINT64_MAX, paths);
        EXPECT_TRUE(difference.empty()) << difference;
        failures += !difference.empty();
      }
      std::vector<std::string> names;
      for (std::size_t i = 0; i < CUT_INPUTS.size(); ++i) {
        // Appended, not "f" + ...: g++ 12 at -O3 warns wrongly about the
        // concatenation (-Wrestrict).
        std::string name = "f";
        name += std::to_string(i);
        names.push_back(std::move(name));
      }
      names.insert(names.begin() + 3, "missing");
      std::vector<std::string> args{word, expression};
      args.insert(args.end(), names.begin(), names.end());
      const std::string difference = compare_on_files(args, CUT_INPUTS, UINT64_MAX, paths);
      EXPECT_TRUE(difference.empty()) << difference;
      failures += !difference.empty();
      ASSERT_LT(failures, 5u) << "stopping after five differences";
    }
  }
}

// Files the threads hold open stay within their share, however many
// threads ahead of the turn there are: an opener that fails past the share
// would otherwise turn a file into one that can't be opened. A share of one
// holds only the file whose turn it is, as one core does.
TEST(ParallelTest, FilesHeldOpenStayWithinTheShare) {
  // Files of every size: some cut into many ranges, some read whole.
  std::vector<std::string> contents;
  std::vector<std::string> names;
  for (int i = 0; i < 24; ++i) {
    std::string text;
    for (int line = 0; line < (i % 5) * 9; ++line) text += (line % 4 == 0 ? "ab " : "r ") + std::to_string(line) + "\n";
    contents.push_back(text);
    std::string name = "f";
    name += std::to_string(i);
    names.push_back(std::move(name));
  }
  class Counted final : public InputStream {
   public:
    Counted(std::string_view bytes, std::atomic<int>& open) : file_(std::string(bytes)), open_(open) { ++open_; }
    ~Counted() override { --open_; }
    std::ptrdiff_t read(char* buffer, std::size_t size) override { return file_.read(buffer, size); }
    [[nodiscard]] std::optional<std::uint64_t> positional_size() const override { return file_.positional_size(); }
    std::ptrdiff_t read_at(char* buffer, std::size_t size, std::uint64_t offset) const override {
      return file_.read_at(buffer, size, offset);
    }

   private:
    MemoryFile file_;
    std::atomic<int>& open_;  // closed by whichever thread lets the file go
  };
  for (const char* word : {"-e", "-n", "-c", "-l"}) {
    std::vector<std::string> argv{"trawl", word, "a"};
    argv.insert(argv.end(), names.begin(), names.end());
    const auto run_with = [&](SearchTuning tuning, std::size_t share) {
      std::mutex lock;
      std::atomic<int> open{0};
      tuning.open_file = [&](const std::string& name) -> std::unique_ptr<InputStream> {
        const std::lock_guard<std::mutex> hold(lock);
        if (static_cast<std::size_t>(open.load()) >= share) return nullptr;
        return std::make_unique<Counted>(contents[std::stoul(name.substr(1))], open);
      };
      tuning.open_files = share;
      MemoryInput in("");
      StringOutput out;
      StringOutput err;
      const int status = run(argv, in, out, err, tuning);
      return RunResult{out.text, err.text, status};
    };
    const RunResult want = run_with(records_path().tuning, 1);
    EXPECT_EQ(want.err_after_banner(), "");
    for (const std::size_t share : {1, 2, 3}) {
      for (const SearchPath& path : cut_paths({2, 8}, {3, 4096})) {
        SCOPED_TRACE(std::string(word) + ", " + path.name + ", " + std::to_string(share) + " open at once");
        const std::string difference = run_difference(want, run_with(path.tuning, share));
        EXPECT_TRUE(difference.empty()) << difference;
      }
    }
  }
}

// A read error ends the file where it happens: what came before is written,
// then its message, then its count, and the next file goes on; wherever
// the error falls against the cuts.
TEST(ParallelTest, ReadErrorEndsTheFileWhereItFails) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += (i % 3 == 0 ? "ab line " : "rr line ") + std::to_string(i) + "\n";
  const std::vector<SearchPath> paths = cut_paths({2, 8}, {1, 5, 128});
  std::size_t failures = 0;
  const std::size_t every = sweep_stride();
  std::size_t at = 0;
  for (std::uint64_t fail_at = 0; fail_at <= text.size() + 1; fail_at += 1 + fail_at % 7) {
    for (const std::string word : {"-n", "-c", "-l", "-vc", "-e"}) {
      if (at++ % every != 0) continue;
      const std::string difference = compare_on_files({word, "ab", "f0", "f1"}, {text, "ab\n"}, fail_at, paths);
      EXPECT_TRUE(difference.empty()) << difference;
      failures += !difference.empty();
      ASSERT_LT(failures, 5u) << "stopping after five differences";
    }
  }
  // And the message says so, in its place.
  SearchTuning tuning;
  tuning.threads = 3;
  tuning.range_size = 10;
  const RunResult got = run_with_files({"-c", "ab", "f0", "f1"}, {text, "ab\n"}, 100, tuning);
  EXPECT_EQ(got.err_after_banner(), "Can't read f0: Input/output error\n");
  EXPECT_EQ(got.status, EXIT_TROUBLE);
}

RunResult run_failing(const std::vector<std::string>& args, const std::vector<std::string>& contents,
                      std::uint64_t fail_at, int error, SearchTuning tuning) {
  tuning.open_file = [&](const std::string& name) -> std::unique_ptr<InputStream> {
    const std::size_t index = name.size() > 1 && name[0] == 'f' ? std::stoul(name.substr(1)) : contents.size();
    if (index >= contents.size()) return nullptr;
    return std::make_unique<MemoryFile>(contents[index]);
  };
  std::vector<std::string> argv{"trawl"};
  argv.insert(argv.end(), args.begin(), args.end());
  MemoryInput in("");
  FailingOutput out(fail_at, error);
  StringOutput err;
  const int status = run(argv, in, out, err, tuning);
  return {out.text, err.text, status};
}

// A failed write ends the run as on one core: the same messages (none
// from files after the failure) and status, for a full disk and a closed
// pipe, wherever the failure falls. What reached the output before the
// failure is the same too, since output breaks into writes at the same
// bytes.
TEST(ParallelTest, FailedWriteEndsTheRunAsOnOneCore) {
  std::vector<std::string> contents;
  for (int f = 0; f < 6; ++f) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(f * 10000 + i) + (i % 2 ? " ab\n" : "\n");
    contents.push_back(text);
  }
  const std::vector<std::string> args = {"-n", "ab", "f0", "f1", "missing", "f2", "f3", "f4", "f5", "missing"};
  for (const int error : {ENOSPC, EPIPE}) {
    for (const std::uint64_t fail_at : {0u, 10u, 65536u, 65537u, 100000u, 200000u, 300000u, 10000000u}) {
      SearchTuning one;
      one.threads = 1;
      const RunResult want = run_failing(args, contents, fail_at, error, one);
      for (const std::size_t threads : {2u, 3u, 8u}) {
        for (const std::size_t range : {1000u, 65536u, 1u << 30}) {
          SearchTuning tuning;
          tuning.threads = threads;
          tuning.range_size = range;
          tuning.waiting_output = 5000;
          const RunResult got = run_failing(args, contents, fail_at, error, tuning);
          EXPECT_EQ(run_difference(want, got), "")
              << "error " << error << " at byte " << fail_at << ", " << threads << " threads, ranges of " << range;
        }
      }
    }
  }
}

// TRAWL_THREADS while it lives; the tsan preset sets it for every test.
class ThreadsVariable : public ScopedVariable {
 public:
  explicit ThreadsVariable(const char* value) : ScopedVariable("TRAWL_THREADS", value) {}
};

std::string bad_threads_message(const std::string& shown) {
  return "TRAWL_THREADS=" + shown + " is not a number from 1 to 64: ignored\n";
}

// A file of one line, and one of 8 MiB: work enough for every thread. The
// paths, or empty ones where a file could not be written.
std::pair<std::string, std::string> work_files(const TempDir& dir) {
  std::string small = dir.write("small", "a\n");
  std::string large = dir.ok() ? dir.path() + "/large" : "";
  std::ofstream file(large);
  file.seekp(8 << 20);
  file.put('\n');
  file.close();
  if (!file) large.clear();
  return {small, large};
}

// The number of threads: TRAWL_THREADS when it is a number from 1 to 64
// (a message naming the value and the default otherwise; an empty value is
// no value), else the CPUs this process may use, at most 8, and 1 for work
// of a few MiB.
TEST(ParallelTest, ThreadsComeFromTheEnvironmentOrTheWork) {
  TempDir dir;
  const auto [small, large] = work_files(dir);
  ASSERT_FALSE(small.empty() || large.empty()) << "can't write the files under " << dir.path();
  const std::vector<std::string> few{small, small, "missing"};
  const std::vector<std::string> much{small, large};
  const std::vector<std::string> many(1024, small);
  const std::size_t cpus = std::min<std::size_t>(usable_cpus(), 8);
  struct Case {
    const char* value;  // nullptr: unset
    const std::vector<std::string>& files;
    std::size_t threads;
    const char* shown;  // the value as the message shows it; nullptr: no message
  };
  const Case cases[] = {
      {nullptr, few, 1, nullptr},
      {nullptr, much, cpus, nullptr},
      {nullptr, many, cpus, nullptr},
      {"", much, cpus, nullptr},
      {"3", few, 3, nullptr},
      {"1", much, 1, nullptr},
      {"64", few, 64, nullptr},
      {"0", few, 1, R"("0")"},
      {"65", much, cpus, R"("65")"},
      {"2x", few, 1, R"("2x")"},
      {"-2", much, cpus, R"("-2")"},
      {" 2", few, 1, R"(" 2")"},
      {"abc", much, cpus, R"("abc")"},
      // Bytes that would not read back as they are, escaped.
      {"a\"b\\c\t\x7F\xE9", few, 1, R"("a\"b\\c\x09\x7F\xE9")"},
      // A long value is cut after 32 bytes, and the message says so.
      {"1234567890123456789012345678901234567890", few, 1, R"("12345678901234567890123456789012"...)"},
      {"12345678901234567890123456789012", few, 1, R"("12345678901234567890123456789012")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? std::string("TRAWL_THREADS=") + c.value : "unset");
    const ThreadsVariable variable(c.value);
    StringOutput stream;
    Output err(stream, 0);
    EXPECT_EQ(search_threads(c.files, SearchTuning{}, err), c.threads);
    EXPECT_EQ(stream.text, c.shown ? bad_threads_message(c.shown) : "");
  }
  const ThreadsVariable unset(nullptr);
  SearchTuning tuning;
  tuning.threads = 5;
  StringOutput stream;
  Output err(stream, 0);
  EXPECT_EQ(search_threads(few, tuning, err), 5u) << "a tuning that sets the number has the last word";
}

// A bad TRAWL_THREADS is reported once a run, before any other message,
// whatever is searched (standard input too, which is searched on one core
// whatever the number), and changes nothing else.
TEST(ParallelTest, ABadThreadCountIsReportedOnceWhateverIsSearched) {
  const std::vector<std::string> contents = {"ab\nb\n", "b\nab\n", "a\n"};
  struct Input {
    const char* name;
    std::function<RunResult()> run;
  };
  const Input inputs[] = {
      {"standard input", [] { return run_trawl({"-n", "a"}, "ab\nb\nab\n"); }},
      {"one file", [&] { return run_with_files({"-n", "a", "f0"}, contents, UINT64_MAX, {}); }},
      {"files", [&] { return run_with_files({"-c", "a", "f0", "f1", "f2", "gone"}, contents, UINT64_MAX, {}); }},
  };
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    RunResult unset;
    {
      const ThreadsVariable variable(nullptr);
      unset = input.run();
    }
    const std::pair<const char*, const char*> bad_values[] = {{"abc", R"("abc")"}, {"0", R"("0")"}, {"\x01", R"("\x01")"}};
    for (const auto& [value, shown] : bad_values) {
      SCOPED_TRACE(shown);
      const ThreadsVariable variable(value);
      const RunResult bad = input.run();
      EXPECT_EQ(bad.out, unset.out);
      EXPECT_EQ(bad.status, unset.status);
      EXPECT_EQ(bad.err_after_banner(), bad_threads_message(shown) + unset.err_after_banner());
    }
    const ThreadsVariable empty("");
    EXPECT_EQ(input.run(), unset) << "an empty TRAWL_THREADS is no TRAWL_THREADS";
  }
}

// A read that fails in the middle of a file, where reads past the bad
// bytes would work again, ends the file there on threads too: the ranges
// after it write nothing, though each could read its own bytes.
TEST(ParallelTest, AReadErrorInTheMiddleEndsTheFileThere) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += (i % 3 == 0 ? "ab line " : "rr line ") + std::to_string(i) + "\n";
  SearchTuning one;
  one.threads = 1;
  SearchTuning cut;
  cut.threads = 3;
  cut.range_size = 16;
  for (const std::uint64_t fail_at : {0u, 5u, 100u, 200u}) {
    for (const std::string word : {"-n", "-c", "-e"}) {
      SCOPED_TRACE(word + " failing at " + std::to_string(fail_at));
      const std::vector<std::string> args{word, "ab", "f0", "f1"};
      const RunResult want = run_with_files(args, {text, "ab\n"}, fail_at, one, fail_at + 1);
      EXPECT_EQ(want.err_after_banner(), "Can't read f0: Input/output error\n");
      EXPECT_EQ(run_difference(want, run_with_files(args, {text, "ab\n"}, fail_at, cut, fail_at + 1)), "");
    }
  }
}

// Under an affinity of some of the CPUs, the threads are as many as those
// CPUs (at most 8), not the machine's count; one CPU gives one thread.
#if defined(_WIN32)
TEST(ParallelTest, ThreadsFollowTheAffinity) {
  GTEST_SKIP() << "no sched_setaffinity on Windows, where a process's affinity is set from outside it";
}

TEST(ParallelTest, DescriptorsLeftAreTheOpensThatSucceed) {
  GTEST_SKIP() << "Windows has no limit on open files that a process can lower (RLIMIT_NOFILE)";
}
#else
// Where the system has no affinity mask to ask, every CPU it reports.
#if !TRAWL_HAVE_SCHED_GETAFFINITY
TEST(ParallelTest, ThreadsAreTheCpusWithoutAnAffinity) {
  const unsigned reported = std::thread::hardware_concurrency();
  EXPECT_EQ(usable_cpus(), reported > 0 ? reported : 1u);
}
#else
TEST(ParallelTest, ThreadsFollowTheAffinity) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
  }
  ASSERT_FALSE(allowed.empty());
  // Whatever fails, the test leaves the affinity as it found it.
  struct Restore {
    const cpu_set_t& saved;
    ~Restore() { (void)sched_setaffinity(0, sizeof saved, &saved); }
  } const restore{all};
  TempDir dir;
  const auto [small, large] = work_files(dir);
  ASSERT_FALSE(small.empty() || large.empty()) << "can't write the files under " << dir.path();
  const std::vector<std::string> much{small, large};
  const ThreadsVariable unset(nullptr);
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{3}, allowed.size()}) {
    if (count > allowed.size()) continue;
    SCOPED_TRACE(std::to_string(count) + " of " + std::to_string(allowed.size()) + " CPUs");
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(usable_cpus(), count);
    StringOutput stream;
    Output err(stream, 0);
    EXPECT_EQ(search_threads(much, SearchTuning{}, err), std::min<std::size_t>(count, 8));
  }
}
#endif

// The descriptors left are as many as opens that then succeed, whatever
// the limit and whatever numbers are taken below it, so that the threads'
// share of them is neither too small nor more than the system gives.
TEST(ParallelTest, DescriptorsLeftAreTheOpensThatSucceed) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_cur == RLIM_INFINITY) GTEST_SKIP() << "no limit on open files here";
  struct Restore {
    const rlimit& saved;
    ~Restore() { (void)setrlimit(RLIMIT_NOFILE, &saved); }
  } const restore{saved};
  // A hole below the others (a descriptor let go among ones held), and one
  // held far above any limit below: it takes no number under the limit.
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) held.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_GE(held.back(), 0);
  const int highest = held.back();
  ::close(held[1]);
  const int far = ::fcntl(held[0], F_DUPFD_CLOEXEC, highest + 100);
  ASSERT_GE(far, 0);
  for (const rlim_t above : {rlim_t{0}, rlim_t{1}, rlim_t{5}}) {
    SCOPED_TRACE("limit " + std::to_string(highest + 1 + above));
    rlimit lower = saved;
    lower.rlim_cur = static_cast<rlim_t>(highest) + 1 + above;
    if (setrlimit(RLIMIT_NOFILE, &lower) != 0) GTEST_SKIP() << "the limit on open files can't be lowered here";
    const auto left = descriptors_left();
    ASSERT_TRUE(left.has_value());
    std::vector<int> opened;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) opened.push_back(fd);
    EXPECT_EQ(opened.size(), *left);
    for (const int fd : opened) ::close(fd);
  }
  for (const int fd : {held[0], held[2], far}) ::close(fd);
}

#endif

}  // namespace
}  // namespace trawl::testing
