// Output sent before the input is waited for: a search of a live pipe must
// have written every line selected from the bytes that came so far before it
// sleeps for more, and a search whose input is ready must break its output
// into no more writes than before. The program runs in-process on inputs that
// arrive in parts (testing/streams.h), on one core and on threads, by the
// per-record loop and the block search, at several read sizes; what it sent
// at each wait is held to a run on the bytes that had come by then.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "front/run.h"
#include "platform/input.h"
#include "testing/in_process.h"
#include "testing/streams.h"
#include "testing/temp_dir.h"

namespace trawl::testing {
namespace {

using Parts = std::vector<std::string>;

TEST(ReadWaitTest, DescriptorSaysWhenAReadWouldWait) {
  int ends[2];
#if defined(_WIN32)
  ASSERT_EQ(::_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT), 0);
#else
  ASSERT_EQ(::pipe(ends), 0);
#endif
  FdInput empty_pipe(ends[0], false);
  EXPECT_TRUE(empty_pipe.would_wait()) << "a pipe with nothing in it and its writer there";
  ASSERT_EQ(::write(ends[1], "x", 1), 1);
  EXPECT_FALSE(empty_pipe.would_wait()) << "a byte is ready";
  char byte;
  ASSERT_EQ(empty_pipe.read(&byte, 1), 1);
  EXPECT_TRUE(empty_pipe.would_wait());
  ::close(ends[1]);
  EXPECT_FALSE(empty_pipe.would_wait()) << "the writer is gone: the read gives the end at once";
  ::close(ends[0]);

  // A regular file never waits, even at its end.
  TempDir dir;
  const std::string path = dir.write("f", "");
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  FdInput file(fd, true);
  EXPECT_FALSE(file.would_wait());
}

// Counts what it is told.
class CountingWait final : public ReadWait {
 public:
  explicit CountingWait(bool holding) : holding_(holding) {}
  [[nodiscard]] bool holds_back() const override { return holding_; }
  void before_wait() override { ++told; }
  int told = 0;

 private:
  bool holding_;
};

#if defined(_WIN32)
TEST(ReadWaitTest, OpeningANamedPipeIsToldFirst) {
  GTEST_SKIP() << "Windows has no mkfifo: its named pipes live in \\\\.\\pipe\\, made by a server, not in a directory";
}
#else
TEST(ReadWaitTest, OpeningANamedPipeIsToldFirst) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer, so that opening it to read does not wait here.
  const int writer = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  struct Case {
    std::string name;
    bool holding;
    int told;
  };
  const Case cases[] = {
      {fifo, true, 1},
      {fifo, false, 0},  // nothing held back: nothing to send
      {dir.write("f", "x\n"), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.holding ? ", holding" : ""));
    CountingWait wait(c.holding);
    const auto input = open_input_file(c.name, &wait);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(wait.told, c.told);
  }
  ::close(writer);
}
#endif

// The output of a run on what had come before each wait: the bytes of the
// parts before it, up to their last line feed (a line whose end had not
// come is not a record yet; the lines here are shorter than a record).
std::string prefix_before(const Parts& parts, std::size_t part) {
  std::string bytes;
  for (std::size_t i = 0; i < part; ++i) bytes += parts[i];
  return bytes.substr(0, bytes.rfind('\n') + 1);
}

// The lines of `text` but the last `lines`.
std::string drop_last_lines(const std::string& text, std::size_t lines) {
  std::size_t end = text.size();
  for (std::size_t i = 0; i < lines && end > 0; ++i) end = text.rfind('\n', end - 2) + 1;
  return text.substr(0, end);
}

struct Case {
  std::vector<std::string> args;
  // The pipe's parts: standard input, or the first named file when there are
  // names; the other names are files read whole.
  Parts parts;
  std::map<std::string, std::string> files = {};
  // What comes after the input's records (a count) is written at its end,
  // not at a wait: that many lines of the prefix run's output are not sent.
  std::size_t lines_at_end = 0;
};

const Case CASES[] = {
    {{"ERR"}, {"ERR 1\n", "ERR 2\n"}},
    // The listing goes out before the first byte has come.
    {{"ERR"}, {"", "ERR 1\n"}},
    // Parts cut inside lines, unselected lines and a part with no line end.
    {{"ERR"}, {"x\nERR 1\nno", "t ERR\nERR 3\nERR", " 4\nlast", " line"}},
    // A carriage return waits for the byte after it, which decides the record.
    {{"-n", "ERR"}, {"ERR 1\r", "\nok\n", "ERR 2\n"}},
    {{"-v", "ERR"}, {"a\nERR\n", "b\n", "\n"}},
    {{"-y", "err|b"}, {"Err b\n", "ok\n", "b\n"}},
    // Nothing selected, nothing but the listing to send.
    {{"ERR"}, {"a\n", "b\n", "c\n"}},
    {{"-c", "ERR"}, {"ERR\n", "ERR\n", "x\n"}, {}, 1},
    // A hit ends the input: no read after it.
    {{"-l", "ERR"}, {"a\n", "ERR\n", "b\n"}},
    // A named pipe first, then files.
    {{"-n", "ERR", "pipe", "b"}, {"ERR 1\n", "x\n", "ERR 2\n"}, {{"b", "ERR b\n"}}},
    {{"-c", "ERR", "pipe", "b"}, {"ERR 1\n", "x\n"}, {{"b", "ERR b\n"}}, 2},
};

struct Way {
  const char* name;
  bool records_only;
  std::size_t read_block;
  std::size_t threads;
};

const Way WAYS[] = {
    {"records", true, DEFAULT_READ_BLOCK, 1},
    {"blocks", false, DEFAULT_READ_BLOCK, 1},
    {"blocks, reads of 1", false, 1, 1},
    {"records, reads of 128", true, 128, 1},
    {"blocks on threads", false, DEFAULT_READ_BLOCK, 3},
};

struct Outcome {
  std::string out;
  int status;
  std::vector<std::string> seen;  // what had been sent at each wait
  std::size_t writes;
  std::size_t asked;  // times the input was asked whether a read would wait
};

// Lends an input to a run that takes its own, so that the test can look at
// it after the run is done with it.
class Lent final : public InputStream {
 public:
  explicit Lent(InputStream& input) : input_(input) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override { return input_.read(buffer, size); }
  [[nodiscard]] bool would_wait() const override { return input_.would_wait(); }

 private:
  InputStream& input_;
};

bool names_pipe(const Case& c) { return std::find(c.args.begin(), c.args.end(), "pipe") != c.args.end(); }

std::string trace(const Case& c, const char* way) {
  std::string text;
  for (const std::string& arg : c.args) text += arg + " ";
  return text + "on " + c.parts.front() + "..., " + way;
}

Outcome run_on_pipe(const Case& c, const Way& way, bool waits) {
  StringOutput out;
  StringOutput err;
  PipeInput pipe(c.parts, out.text, waits);
  SearchTuning tuning;
  tuning.records_only = way.records_only;
  tuning.read_block = way.read_block;
  tuning.threads = way.threads;
  tuning.open_file = [&](const std::string& name) -> std::unique_ptr<InputStream> {
    if (name == "pipe") return std::make_unique<Lent>(pipe);
    return std::make_unique<MemoryFile>(c.files.at(name));
  };
  std::vector<std::string> argv{"trawl"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  MemoryInput nothing("");
  const int status = run(argv, names_pipe(c) ? static_cast<InputStream&>(nothing) : pipe, out, err, tuning);
  return {out.text, status, pipe.seen, out.writes, pipe.asked};
}

// A run with `bytes` from the pipe, all at hand; the files after it are
// empty unless `files` is set.
RunResult run_at_once(const Case& c, const std::string& bytes, bool files) {
  SearchTuning tuning;
  tuning.open_file = [&](const std::string& name) -> std::unique_ptr<InputStream> {
    if (name == "pipe") return std::make_unique<MemoryFile>(bytes);
    return std::make_unique<MemoryFile>(files ? c.files.at(name) : "");
  };
  return run_trawl(c.args, bytes, SIZE_MAX, tuning);
}

TEST(ReadWaitTest, SelectedLinesGoOutBeforeTheInputIsWaitedFor) {
  for (const Case& c : CASES) {
    for (const Way& way : WAYS) {
      SCOPED_TRACE(trace(c, way.name));
      const Outcome live = run_on_pipe(c, way, true);
      // The same bytes and status as a run on the whole input at once.
      std::string whole;
      for (const std::string& part : c.parts) whole += part;
      const RunResult expected = run_at_once(c, whole, true);
      EXPECT_EQ(live.out, expected.out);
      EXPECT_EQ(live.status, expected.status);

      // At each wait, all that the bytes before it selected had gone out.
      // Under -l the input ends at its hit, so its later parts are not read.
      if (c.args.front() == "-l") {
        ASSERT_LE(live.seen.size(), c.parts.size() - 1);
      } else {
        ASSERT_EQ(live.seen.size(), c.parts.size() - 1);
      }
      std::size_t sent = 0;  // waits that had something new to send
      std::string before;
      for (std::size_t k = 0; k < live.seen.size(); ++k) {
        SCOPED_TRACE("wait before part " + std::to_string(k + 1));
        const std::string so_far = run_at_once(c, prefix_before(c.parts, k + 1), false).out;
        EXPECT_EQ(live.seen[k], drop_last_lines(so_far, c.lines_at_end));
        if (live.seen[k] != before) ++sent;
        before = live.seen[k];
      }
      // And nothing else was written early: each write was made at a wait
      // that had something new to send, or at the end.
      EXPECT_EQ(live.writes, sent + (live.out != before ? 1 : 0));
    }
  }
}

TEST(ReadWaitTest, ReadyInputSendsNothingEarly) {
  for (const Case& c : CASES) {
    for (const Way& way : WAYS) {
      SCOPED_TRACE(trace(c, way.name));
      const Outcome ready = run_on_pipe(c, way, false);
      EXPECT_EQ(ready.writes, 1u) << "one write at the end, as from a file";
      for (const std::string& seen : ready.seen) EXPECT_EQ(seen, "") << "sent before the end";
    }
  }
}

TEST(ReadWaitTest, AnInputIsAskedOnlyWhileOutputIsHeldBack) {
  // Under -c the listing goes out at the first wait, before any byte has
  // come; after it nothing is held back until the end, so the input is
  // asked just once, however many reads follow.
  const Case count{{"-c", "ERR"}, {"", "ERR\n", "ERR\n", "ERR\n"}};
  for (const Way& way : WAYS) {
    SCOPED_TRACE(way.name);
    const Outcome live = run_on_pipe(count, way, true);
    EXPECT_EQ(live.asked, 1u);
    EXPECT_EQ(live.writes, 2u);
    EXPECT_EQ(live.out, run_at_once(count, "ERR\nERR\nERR\n", true).out);
  }
}

}  // namespace
}  // namespace trawl::testing
