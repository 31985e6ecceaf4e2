// The program between two pipes while its input is still arriving, as in
// `tail -f log | trawl ERR | tee alerts`: each selected line must have come
// out of the far pipe before the next input line is even sent, from standard
// input and from a named pipe, on one core and on threads; and the whole
// output and the status must be those of any other run. Every wait for
// output is bounded, and one that runs out is a hang, not a slow run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/text_mode.h"

namespace trawl::e2e {
namespace {

using testing::read_until;
using testing::write_all;

// Far beyond any wait here, even on a loaded machine: it only tells a hang.
constexpr auto HANG = std::chrono::seconds(20);

const std::string BANNER_START = "TRAWL - ";
const std::string LISTING =
    "LITCHAR  at: 0x1,lchar = E, next = 0x2\n"
    "LITCHAR  at: 0x2,lchar = R, next = 0x3\n"
    "LITCHAR  at: 0x3,lchar = R, next = 0x0\n"
    "\n" +
    std::string(50, '-') + "\n";

// What `expected` holds beyond the output `seen` so far, when that is its
// start; otherwise nothing, and the comparison that follows tells.
std::string missing(const std::string& seen, const std::string& expected) {
  return expected.starts_with(seen) ? expected.substr(seen.size()) : std::string();
}

// Opens the named pipe `path` for writing once the program has opened it
// for reading; -1 when it does not within HANG.
#if defined(_WIN32)
int open_writer(const std::string&) { return -1; }
#else
int open_writer(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + HANG;
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, 0);
      return fd;
    }
    if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
#endif

struct Step {
  std::string feed;      // bytes written to the input
  std::string expected;  // all the output by then, before more is written
};

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string threads;
  // The input is the named pipe "live" (else standard input); what the
  // output holds before the program can even open it, when that is known.
  bool named = false;
  std::optional<std::string> before_open = std::nullopt;
  std::vector<Step> steps = {};
  std::string expected = {};  // the whole output
  int status = 0;
};

std::vector<Case> cases() {
  const std::vector<Step> plain = {
      {"", LISTING},
      {"ERR 1\n", LISTING + "ERR 1\n"},
      // A line not selected and a partial line hold nothing back.
      {"no\nERR 2", LISTING + "ERR 1\n"},
      {"\n", LISTING + "ERR 1\nERR 2\n"},
  };
  std::vector<Step> numbered = plain;
  numbered[1].expected = LISTING + "001:ERR 1\n";
  numbered[2].expected = numbered[1].expected;
  numbered[3].expected = LISTING + "001:ERR 1\n003:ERR 2\n";
  const std::string old = LISTING + "old.log:x ERR old\n";
  const std::vector<Step> after_old = {
      {"", old},
      {"ERR 1\n", old + "live:ERR 1\n"},
      {"ERR 2\n", old + "live:ERR 1\nlive:ERR 2\n"},
  };
  return {
      {"standard input", {"ERR"}, "1", false, std::nullopt, plain, LISTING + "ERR 1\nERR 2\n"},
      {"named pipe", {"-n", "ERR", "live"}, "1", true, LISTING, numbered, numbered.back().expected},
      {"named pipe on threads", {"-n", "ERR", "live"}, "4", true, std::nullopt, numbered,
       numbered.back().expected},
      // The file's lines are out before the pipe's writer has come.
      {"file, then named pipe", {"ERR", "old.log", "live"}, "1", true, old, after_old,
       after_old.back().expected},
      {"nothing selected", {"ERR"}, "1", false, std::nullopt, {{"", LISTING}, {"a\n", LISTING}}, LISTING, 1},
  };
}

TEST(LivePipeTest, EachSelectedLineComesOutBeforeTheNextIsSent) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
#if defined(_WIN32)
    // Standard input from a pipe is tried there; a named one is not.
    if (c.named) {
      std::printf("skipped: %s (Windows has no mkfifo)\n", c.name);
      continue;
    }
#endif
    testing::TempDir dir;
    ASSERT_FALSE(dir.write("old.log", "x ERR old\nx\n").empty());
    const std::string live = dir.path() + "/live";
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo(live.c_str(), 0600), 0);
#endif
    testing::Command command{.argv = {TRAWL_BINARY}, .env = {"TRAWL_THREADS=" + c.threads}, .dir = dir.path()};
    command.argv.insert(command.argv.end(), c.args.begin(), c.args.end());
    // Its input pipe also has the test ignore SIGPIPE, so a program that
    // ended early shows as a failed write, not as this test's end.
    command.in = testing::StdinFrom::pipe();
    command.out = testing::StreamTo::pipe();
    command.err = testing::StreamTo::pipe();
    testing::Child child(command);
    ASSERT_EQ(child.trouble(), "");
    std::string out;  // all the output read so far
    int writer = -1;
    if (c.named) {
      child.close_in();
      if (c.before_open) {
        const std::string before_open = testing::as_written(*c.before_open);
        out = read_until(child.out(), before_open, HANG);
        ASSERT_GE(out.size(), before_open.size()) << "hung before the pipe was opened: " << out;
        EXPECT_EQ(out, before_open);
      }
      writer = open_writer(live);
      ASSERT_GE(writer, 0) << "the program never opened the pipe";
    }
    for (const Step& step : c.steps) {
      SCOPED_TRACE("after \"" + step.feed + "\" was sent");
      ASSERT_TRUE(write_all(c.named ? writer : child.in(), step.feed));
      const std::string expected = testing::as_written(step.expected);
      out += read_until(child.out(), missing(out, expected), HANG);
      ASSERT_GE(out.size(), expected.size()) << "hung, or the output ended: the output so far is " << out;
      EXPECT_EQ(out, expected);
    }
    if (writer >= 0) ::close(writer);
    const testing::Finished finished = child.wait();
    ASSERT_TRUE(!finished.hung && finished.signal == 0)
        << "hung or killed: the output so far is " << out + finished.out;
    EXPECT_EQ(out + finished.out, testing::as_written(c.expected));
    EXPECT_EQ(finished.status, c.status);
    EXPECT_TRUE(finished.err.starts_with(BANNER_START)) << finished.err;
    EXPECT_EQ(finished.err.find('\n'), finished.err.size() - 1) << "a message beyond the banner: " << finished.err;
  }
}

// Once the list of templates is full no further record of the pattern file
// is read: a pattern file that is a pipe whose writer stays there (64
// records and then nothing) is searched with at once, and the run ends
// while the writer still holds the pipe open.
TEST(LivePipeTest, APatternFileIsReadNoFurtherThanTheTemplatesFit) {
#if defined(_WIN32)
  GTEST_SKIP() << "no /dev/stdin on Windows to name standard input as the pattern file";
#endif
  testing::TempDir dir;
  ASSERT_FALSE(dir.write("f", "x\nab\n").empty());
  testing::Command command{.argv = {TRAWL_BINARY, "-cf", "/dev/stdin", "f"}, .dir = dir.path()};
  command.in = testing::StdinFrom::pipe();
  command.out = testing::StreamTo::pipe();
  testing::Child child(command);
  ASSERT_EQ(child.trouble(), "");
  std::string patterns;
  for (int i = 0; i < 64; ++i) patterns += "a\n";
  ASSERT_TRUE(write_all(child.in(), patterns));
  // The count comes after 64 listings of "a"; "64" ends the output.
  const std::string seen = read_until(child.out(), "\n64\n", HANG);
  EXPECT_TRUE(seen.ends_with("\n64\n")) << "the run waited for a 65th record";
  const testing::Finished finished = child.wait();
  EXPECT_EQ(finished.status, 0);
}

}  // namespace
}  // namespace trawl::e2e
