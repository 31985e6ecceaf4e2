// The program stopped by a signal (SIGINT, SIGTERM, SIGHUP) as a user or a
// supervisor stops it: what it wrote is whole lines, a prefix of what the
// whole run writes, and it ends by that very signal, on one thread and on
// several; a read that waits on a pipe is woken by the signal and gives up.
// Every wait for output is bounded, and one that runs out is a hang.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace trawl::e2e {
namespace {

using testing::read_until;
using testing::write_all;

constexpr auto HANG = std::chrono::seconds(30);

// Lines of 20 to 90 bytes, most of them holding an "e": far more output
// than a pipe holds and than the threads may keep ahead of their turn, so
// that the run is still writing when the signal comes.
std::string big_input() {
  std::string text;
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  while (text.size() < 12u << 20) {
    const std::uint32_t length = 20 + next() % 70;
    for (std::uint32_t i = 0; i < length; ++i) text += static_cast<char>("abcdefghe "[next() % 10]);
    text += '\n';
  }
  return text;
}

struct Case {
  int signal;
  const char* threads;
};

TEST(InterruptTest, OutputStopsAtAWholeLineAndTheProcessEndsByTheSignal) {
  testing::TempDir dir;
  ASSERT_FALSE(dir.write("big", big_input()).empty());
  const std::vector<std::string> argv = {TRAWL_BINARY, "-n", "e", "big"};
  const testing::Finished whole =
      testing::run({.argv = argv, .env = {"TRAWL_THREADS=1"}, .dir = dir.path(), .hang_after = HANG});
  ASSERT_EQ(whole.status, 0) << whole.err;

  const Case cases[] = {{SIGINT, "1"}, {SIGINT, "4"}, {SIGTERM, "4"}, {SIGHUP, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("signal ") + std::to_string(c.signal) + " on " + c.threads + " threads");
    testing::Command command{.argv = argv, .env = {std::string("TRAWL_THREADS=") + c.threads}, .dir = dir.path()};
    command.out = testing::StreamTo::pipe();
    command.hang_after = HANG;
    testing::Child child(command);
    ASSERT_EQ(child.trouble(), "");
    // A slow reader: a first piece, and then nothing until the signal, so
    // that the program waits on the full pipe when it comes.
    const std::string first = read_until(child.out(), "\n001:", HANG);
    ASSERT_TRUE(first.find("\n001:") != std::string::npos) << "no output came";
    ASSERT_TRUE(child.signal(c.signal));
    const testing::Finished finished = child.wait();
    ASSERT_FALSE(finished.hung);
    EXPECT_EQ(finished.signal, c.signal) << "status " << finished.status << ": " << finished.err;
    const std::string out = first + finished.out;
    ASSERT_LT(out.size(), whole.out.size()) << "the run was not stopped";
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n') << "the output ends inside a line";
    EXPECT_TRUE(whole.out.starts_with(out)) << "not what the whole run writes first";
  }
}

// Standard input from a pipe whose writer stays and sends nothing more: the
// read that waits is woken, and nothing more is written: not the line that
// is not whole yet, nor the count of an input cut short.
TEST(InterruptTest, AReadThatWaitsIsWokenAndGivesUp) {
  struct Wait {
    std::vector<std::string> args;
    std::string feed;
    std::string seen;  // how the output ends when the program waits for more
  };
  const Wait waits[] = {
      {{"ERR"}, "ERR 1\nno\nERR 2\nERR 3", "\nERR 1\nERR 2\n"},
      {{"-c", "ERR"}, "ERR 1\n", std::string(50, '-') + "\n"},
  };
  for (const Wait& w : waits) {
    for (const int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(w.args.front() + ", signal " + std::to_string(signal));
      testing::Command command{.argv = {TRAWL_BINARY}};
      command.argv.insert(command.argv.end(), w.args.begin(), w.args.end());
      command.in = testing::StdinFrom::pipe();
      command.out = testing::StreamTo::pipe();
      command.hang_after = HANG;
      testing::Child child(command);
      ASSERT_EQ(child.trouble(), "");
      ASSERT_TRUE(write_all(child.in(), w.feed));
      // Sent before the program waits for more.
      const std::string seen = read_until(child.out(), w.seen, HANG);
      ASSERT_TRUE(seen.ends_with(w.seen)) << seen;
      ASSERT_TRUE(child.signal(signal));
      // The input stays open until the program has ended.
      const std::string rest = read_until(child.out(), "no such text", HANG);
      const testing::Finished finished = child.wait();
      ASSERT_FALSE(finished.hung) << "the read was not woken";
      EXPECT_EQ(finished.signal, signal);
      EXPECT_EQ(rest + finished.out, "") << "written after the stop";
    }
  }
}

// Named pipes searched on threads, each waited on by its own thread while
// their writers stay and send nothing: the signal is handled on one thread,
// and the reads that wait on the others are woken too.
TEST(InterruptTest, ReadsWaitingOnOtherThreadsAreWoken) {
  testing::TempDir dir;
  std::vector<std::string> argv = {TRAWL_BINARY, "ERR"};
  std::vector<int> writers;
  for (int i = 0; i < 4; ++i) {
    const std::string fifo = dir.path() + "/p" + std::to_string(i);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Read and write, so that this open does not wait for a reader; the
    // program's opens then find a writer.
    writers.push_back(::open(fifo.c_str(), O_RDWR));
    ASSERT_GE(writers.back(), 0);
    argv.push_back(fifo);
  }
  testing::Command command{.argv = argv, .env = {"TRAWL_THREADS=4"}, .dir = dir.path()};
  command.out = testing::StreamTo::pipe();
  command.hang_after = HANG;
  testing::Child child(command);
  ASSERT_EQ(child.trouble(), "");
  ASSERT_TRUE(write_all(writers[0], "ERR 1\n"));
  const std::string seen = read_until(child.out(), "ERR 1\n", HANG);
  ASSERT_TRUE(seen.ends_with("ERR 1\n")) << seen;
  // Time for the threads ahead to open their pipes and wait on them.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(child.signal(SIGINT));
  const testing::Finished finished = child.wait();
  for (const int writer : writers) ::close(writer);
  ASSERT_FALSE(finished.hung) << "a read waiting on another thread was not woken";
  EXPECT_EQ(finished.signal, SIGINT);
}

}  // namespace
}  // namespace trawl::e2e
