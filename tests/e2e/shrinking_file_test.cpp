// A file that shrinks or vanishes while it is searched: the search must end
// that input as at its end, with everything written before it intact, and
// never die of a signal. Mapped or read, on one thread and on several, at
// every vector level: cut short, shrunk by steps, grown, cut to nothing and
// written again, and replaced by a rename, each while the program waits on
// a full pipe to its output; and a SIGBUS that no fault of a mapping sent
// still ends the program.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/vector_level.h"
#include "testing/child_process.h"
#include "testing/text_mode.h"

namespace {

TEST(ShrinkingFileTest, EndsTheInputWhereTheFileNowEnds) {
  char path[] = "/tmp/trawl-shrink-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // 32 MiB of numbered-looking lines, far more than the pipe and the
  // program's buffers hold, so the program is still reading when it shrinks.
  const std::string line = "x line of the file\n";
  std::string block;
  while (block.size() < (1 << 20)) block += line;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  close(fd);

  trawl::testing::Command command{.argv = {TRAWL_BINARY, "-n", "line", path}};
  command.out = trawl::testing::StreamTo::pipe();
  trawl::testing::Child child(command);
  ASSERT_EQ(child.trouble(), "");
  std::string got;
  char buffer[65536];
  bool shrunk = false;
  for (;;) {
    const ssize_t n = read(child.out(), buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    if (!shrunk && got.size() > (1 << 20)) {
      // Shrink it to a few lines, then take it away altogether.
      ASSERT_EQ(truncate(path, static_cast<off_t>(3 * line.size())), 0);
      ASSERT_EQ(unlink(path), 0);
      shrunk = true;
    }
  }
  const trawl::testing::Finished finished = child.wait();
  if (!shrunk) unlink(path);
  // Line ends as the platform writes them, read back as line feeds; a read
  // may have ended between the CR and the line feed of the last.
  if (trawl::testing::CRLF_LINE_ENDS && got.ends_with('\r')) got.pop_back();
  const auto meant = trawl::testing::as_meant(got);
  ASSERT_TRUE(meant) << "a line feed went out bare, not as the platform's line end";
  got = *meant;
  ASSERT_FALSE(finished.hung) << "killed, as hung";
  ASSERT_EQ(finished.signal, 0) << "ended by signal " << finished.signal;
  EXPECT_EQ(finished.status, 0);
  // What was written is the listing, then numbered lines in order; the last
  // may have been cut where a read ended, as a last line without a line
  // feed is.
  const std::string dashes(50, '-');
  const std::size_t body = got.find(dashes + "\n");
  ASSERT_NE(body, std::string::npos);
  std::size_t at = body + dashes.size() + 1;
  long expected = 1;
  while (at < got.size()) {
    const std::size_t end = got.find('\n', at);
    char number[32];
    std::snprintf(number, sizeof number, "%03ld:", expected);
    const std::string whole = number + line;
    if (end == std::string::npos) {
      EXPECT_EQ(whole.substr(0, got.size() - at), got.substr(at)) << "at line " << expected;
      break;
    }
    ASSERT_EQ(got.substr(at, end + 1 - at), whole) << "at line " << expected;
    at = end + 1;
    ++expected;
  }
  EXPECT_GT(expected, 1000);
}

#if !defined(_WIN32)

const std::string LINE = "x line of the file\n";

// Appends `lines` copies of LINE to the file at `path`.
bool append_lines(const std::string& path, std::size_t lines) {
  std::string block;
  for (std::size_t i = 0; i < lines; ++i) block += LINE;
  std::ofstream file(path, std::ios::binary | std::ios::app);
  file << block;
  return static_cast<bool>(file.flush());
}

// The numbered lines after the listing, in order from 1, each whole but
// the last, which may have been cut where the input ended (as a last line
// without a line feed is): how many, or -1 (with a failure) on any other.
long numbered_lines(const std::string& got) {
  const std::string dashes(50, '-');
  const std::size_t body = got.find(dashes + "\n");
  if (body == std::string::npos) {
    ADD_FAILURE() << "no listing";
    return -1;
  }
  long number = 0;
  for (std::size_t at = body + dashes.size() + 1; at < got.size();) {
    const std::size_t end = got.find('\n', at);
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%03ld:", number + 1);
    const std::string whole = prefix + LINE;
    if (end == std::string::npos) {
      if (whole.compare(0, got.size() - at, got, at) != 0) {
        ADD_FAILURE() << "the last line, " << number + 1 << ", is no start of one: " << got.substr(at);
        return -1;
      }
      return number;
    }
    if (got.compare(at, end + 1 - at, whole) != 0) {
      ADD_FAILURE() << "line " << number + 1 << " is " << got.substr(at, end + 1 - at);
      return -1;
    }
    ++number;
    at = end + 1;
  }
  return number;
}

// A change made to the file while the program waits on its output, once
// that output has passed `after` bytes.
struct Step {
  std::size_t after;
  std::function<bool(const std::string& path)> change;
};

struct Change {
  const char* name;
  std::vector<Step> steps;
  // The lines the run writes, given the file's lines at the start and the
  // number of threads; -1 where only whole lines in order are asked for.
  std::function<long(long lines, int threads)> lines_written;
};

#if !defined(TRAWL_CHANGE_STRIDE)
#define TRAWL_CHANGE_STRIDE 1
#endif

constexpr long FILE_LINES = (16 << 20) / 19;
constexpr long SHRUNK_LINES = 6 << 20 >> 4;  // about 6 MiB of lines, ahead of the search

TEST(ShrinkingFileTest, MappedOrReadEveryChangeEndsTheInputOnWholeLines) {
  const auto cut_to = [](long lines) {
    return [lines](const std::string& path) { return truncate(path.c_str(), static_cast<off_t>(lines * 19)) == 0; };
  };
  const std::vector<Change> changes = {
      {"cut short", {{1 << 20, cut_to(3)}}, [](long, int) { return -1L; }},
      // Each cut ahead of where the search is, the last ending on a line.
      {"shrunk by steps",
       {{1 << 20, cut_to(3 * FILE_LINES / 4)}, {1 << 20, cut_to(FILE_LINES / 2)}, {2 << 20, cut_to(SHRUNK_LINES)}},
       [](long, int threads) { return threads == 1 ? SHRUNK_LINES : -1L; }},
      {"grown", {{1 << 20, [](const std::string& path) { return append_lines(path, 1000); }}},
       [](long lines, int) { return lines + 1000; }},
      {"cut to nothing and written again",
       {{1 << 20, [&](const std::string& path) { return cut_to(0)(path) && append_lines(path, 100); }}},
       [](long, int) { return -1L; }},
      {"replaced by a rename",
       {{1 << 20,
         [](const std::string& path) {
           const std::string other = path + ".new";
           std::ofstream(other) << "another file\n";
           return std::rename(other.c_str(), path.c_str()) == 0;
         }}},
       [](long lines, int) { return lines; }},
  };
  struct Run {
    std::string read;
    std::string vectors;
  };
  std::vector<Run> runs = {{"read", ""}};
  for (const trawl::VectorLevel level : trawl::vector_levels_here()) {
    runs.push_back({"map", std::string(trawl::vector_level_name(level))});
  }
  std::string block;
  while (block.size() < (1 << 20)) block += LINE;
  unsigned combination = 0;
  for (const Change& change : changes) {
    for (const int threads : {1, 8}) {
      for (const Run& run : runs) {
        if (combination++ % TRAWL_CHANGE_STRIDE != 0) continue;
        SCOPED_TRACE(std::string(change.name) + ", TRAWL_READ=" + run.read + ", TRAWL_VECTORS=" + run.vectors + ", " +
                     std::to_string(threads) + " threads");
        char path[] = "/tmp/trawl-change-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        for (long written = 0; written < FILE_LINES * 19; written += static_cast<long>(block.size())) {
          const std::size_t size = std::min<std::size_t>(block.size(), static_cast<std::size_t>(FILE_LINES * 19 - written));
          ASSERT_EQ(write(fd, block.data(), size), static_cast<ssize_t>(size));
        }
        close(fd);
        trawl::testing::Command command{.argv = {TRAWL_BINARY, "-n", "line", path}};
        command.env = {"TRAWL_READ=" + run.read, "TRAWL_VECTORS=" + run.vectors,
                       "TRAWL_THREADS=" + std::to_string(threads)};
        command.out = trawl::testing::StreamTo::pipe();
        trawl::testing::Child child(command);
        ASSERT_EQ(child.trouble(), "");
        std::string got;
        char buffer[65536];
        std::size_t step = 0;
        std::size_t next_at = change.steps[0].after;
        for (;;) {
          const ssize_t n = read(child.out(), buffer, sizeof buffer);
          if (n <= 0) break;
          got.append(buffer, static_cast<std::size_t>(n));
          // Each change while the program, its pipe full, waits to write.
          while (step < change.steps.size() && got.size() > next_at) {
            EXPECT_TRUE(change.steps[step].change(path)) << "step " << step;
            if (++step < change.steps.size()) next_at += change.steps[step].after;
          }
        }
        const trawl::testing::Finished finished = child.wait();
        unlink(path);
        ASSERT_FALSE(finished.hung);
        ASSERT_EQ(finished.signal, 0) << "ended by signal " << finished.signal;
        EXPECT_EQ(finished.status, 0);
        EXPECT_EQ(step, change.steps.size()) << "the search ended before every change was made";
        const long lines = numbered_lines(got);
        EXPECT_GT(lines, 1000);
        if (const long meant = change.lines_written(FILE_LINES, threads); meant >= 0) {
          EXPECT_EQ(lines, meant);
        }
      }
    }
  }
}

// A SIGBUS that is no fault of a window the program mapped (here, one
// sent to it) ends it as by default, mapping or not.
TEST(ShrinkingFileTest, ASigbusOfNoWindowEndsTheProgram) {
  char path[] = "/tmp/trawl-bus-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string block;
  while (block.size() < (8 << 20)) block += LINE;
  ASSERT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  close(fd);
  for (const char* read_mode : {"map", "read"}) {
    SCOPED_TRACE(read_mode);
    trawl::testing::Command command{.argv = {TRAWL_BINARY, "-n", "line", path}};
    // Under a sanitizer its own handler takes a SIGBUS the program leaves
    // at the default; told not to, the default is the system's.
    const auto without_sanitizer_handler = [](const char* name) {
      const char* const options = std::getenv(name);
      return std::string(name) + "=" + (options != nullptr ? options + std::string(":") : "") + "handle_sigbus=0";
    };
    command.env = {std::string("TRAWL_READ=") + read_mode, "TRAWL_THREADS=1",
                   without_sanitizer_handler("ASAN_OPTIONS"), without_sanitizer_handler("TSAN_OPTIONS")};
    command.out = trawl::testing::StreamTo::pipe();
    trawl::testing::Child child(command);
    ASSERT_EQ(child.trouble(), "");
    char buffer[65536];
    std::size_t got = 0;
    bool sent = false;
    for (;;) {
      const ssize_t n = read(child.out(), buffer, sizeof buffer);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (!sent && got > (1 << 20)) {
        ASSERT_TRUE(child.signal(SIGBUS));
        sent = true;
      }
    }
    const trawl::testing::Finished finished = child.wait();
    EXPECT_TRUE(sent);
    EXPECT_EQ(finished.signal, SIGBUS);
  }
  unlink(path);
}

#endif

}  // namespace
