// Ctrl-C while the program waits on a read of standard input ends that
// wait at once, as a signal does on POSIX (tests/e2e/interrupt_test.cpp),
// and nothing else that breaks a read off ends it. A test harness has no
// console to type Ctrl-C into: standard input here is a pipe, and the
// event is handed to the handler that the console would call; a read is
// also broken off the way a console may break its own off
// (CancelSynchronousIo), before the handler's thread has run.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/input.h"
#include "platform/signals.h"
#include "platform/stop_wake.h"

namespace trawl {
namespace {

// Far beyond any wait here: it only tells a read that never returned.
constexpr auto HANG = std::chrono::seconds(10);

// One read of `input` on a thread of its own, which can be broken off.
class Reader {
 public:
  explicit Reader(FdInput& input)
      : thread_([this, &input] {
          HANDLE self = nullptr;
          ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
          self_.store(self);
          char byte;
          got_.store(input.read(&byte, 1));
          done_.store(true);
        }) {}
  ~Reader() {
    thread_.join();
    if (HANDLE self = self_.load()) ::CloseHandle(self);
  }
  // Breaks the read off once it waits; false if it never came to wait.
  bool break_off() {
    const auto deadline = std::chrono::steady_clock::now() + HANG;
    while (std::chrono::steady_clock::now() < deadline) {
      HANDLE self = self_.load();
      if (self != nullptr && ::CancelSynchronousIo(self)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // What the read gave, or nothing if it had not returned within HANG.
  std::optional<std::ptrdiff_t> result() {
    const auto deadline = std::chrono::steady_clock::now() + HANG;
    while (!done_.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!done_.load()) return std::nullopt;
    return got_.load();
  }

 private:
  std::atomic<HANDLE> self_{nullptr};
  std::atomic<std::ptrdiff_t> got_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A pipe as standard input, which the handler breaks reads of off, as it
// does a console's.
class StandardInputPipe {
 public:
  StandardInputPipe() {
    HANDLE read_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end_, nullptr, 0)) return;
    ::SetStdHandle(STD_INPUT_HANDLE, read_end);
    fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY | _O_BINARY);
  }
  ~StandardInputPipe() {
    ::SetStdHandle(STD_INPUT_HANDLE, saved_);
    if (write_end_ != nullptr) ::CloseHandle(write_end_);
  }
  int fd() const { return fd_; }
  bool send(const char* bytes) {
    DWORD written = 0;
    return ::WriteFile(write_end_, bytes, static_cast<DWORD>(std::strlen(bytes)), &written, nullptr) != 0;
  }

 private:
  HANDLE saved_ = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE write_end_ = nullptr;
  int fd_ = -1;
};

// The console may break its read off before its handler's thread has told
// the stop: the read waits for it a moment. (In a process of its own, since
// a stop, once asked, is for good.)
TEST(ConsoleStopTest, AReadBrokenOffJustBeforeTheStopEnds) {
  EXPECT_EXIT(
      {
        catch_stop_signals();
        StandardInputPipe in;
        FdInput input(in.fd(), true);
        std::ptrdiff_t got = 0;
        {
          Reader reader(input);
          if (reader.break_off()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            take_console_event(CTRL_C_EVENT);
            got = reader.result().value_or(0);
          }
          if (got == 0) in.send("x");
        }
        std::_Exit(got == READ_STOPPED ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ConsoleStopTest, CtrlCEndsAReadOfStandardInputThatWaits) {
  catch_stop_signals();
  StandardInputPipe in;
  ASSERT_GE(in.fd(), 0);
  FdInput input(in.fd(), true);
  {
    SCOPED_TRACE("broken off with no stop asked: the read is made again");
    Reader reader(input);
    ASSERT_TRUE(reader.break_off());
    ASSERT_TRUE(in.send("x"));
    EXPECT_EQ(reader.result(), std::optional<std::ptrdiff_t>(1));
  }
  {
    SCOPED_TRACE("Ctrl-C while the read waits");
    Reader reader(input);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(take_console_event(CTRL_C_EVENT));
    const auto got = reader.result();
    // A read that goes on would wait for good: a byte frees it.
    if (!got) in.send("x");
    EXPECT_EQ(got, std::optional<std::ptrdiff_t>(READ_STOPPED)) << "the read went on after Ctrl-C";
  }
  EXPECT_EQ(stop_requested(), SIGINT);
  {
    SCOPED_TRACE("a read begun after the stop");
    ASSERT_TRUE(in.send("x"));
    char byte;
    EXPECT_EQ(input.read(&byte, 1), READ_STOPPED) << "bytes ready or not, the run has stopped";
  }
  // Another kind is taken, and the first stays; a second Ctrl-C is left to
  // the system, which ends the process.
  EXPECT_TRUE(take_console_event(CTRL_BREAK_EVENT));
  EXPECT_EQ(stop_requested(), SIGINT);
  EXPECT_FALSE(take_console_event(CTRL_C_EVENT));
}

}  // namespace
}  // namespace trawl
