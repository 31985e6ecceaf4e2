// The program writing to a terminal while its input is still arriving, as in
// `tail -f log | trawl ERROR`: each selected line must be on the screen
// before the next input line is even sent, so neither the reader nor the
// output may wait for more than the bytes that have arrived.
#if defined(_WIN32)
#include <gtest/gtest.h>

TEST(TerminalTest, EachSelectedLineShowsBeforeTheNextArrives) {
  GTEST_SKIP() << "no pseudo-terminals (pty.h) on Windows, whose consoles a test can't open as a descriptor";
}
#else
#if TRAWL_HAVE_OPENPTY
#include <pty.h>
#endif
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testing/child_process.h"

namespace {

using trawl::testing::read_until;
using trawl::testing::write_all;

// Far past any honest wait for a line: a guard against a stuck run.
constexpr auto PATIENCE = std::chrono::seconds(10);

// A new pseudo-terminal: its near end (the screen the test reads) and its
// far end (the terminal the program writes to). openpty() where the system
// has it, the POSIX calls it is made of elsewhere.
bool open_terminal(int& near, int& far) {
#if TRAWL_HAVE_OPENPTY
  return openpty(&near, &far, nullptr, nullptr, nullptr) == 0;
#else
  near = posix_openpt(O_RDWR | O_NOCTTY);
  if (near < 0) return false;
  const char* name = nullptr;
  if (grantpt(near) == 0 && unlockpt(near) == 0 && (name = ptsname(near)) != nullptr) {
    far = open(name, O_RDWR | O_NOCTTY);
    if (far >= 0) return true;
  }
  close(near);
  return false;
#endif
}

TEST(TerminalTest, EachSelectedLineShowsBeforeTheNextArrives) {
  int terminal = -1;
  int screen = -1;
  ASSERT_TRUE(open_terminal(terminal, screen));
  trawl::testing::Command command{.argv = {TRAWL_BINARY, "ERROR"}};
  command.in = trawl::testing::StdinFrom::pipe();
  command.out = trawl::testing::StreamTo::fd(screen);
  command.err = trawl::testing::StreamTo::fd(screen);
  trawl::testing::Child child(command);
  close(screen);
  ASSERT_EQ(child.trouble(), "");
  // The listing comes first, before any input.
  EXPECT_NE(read_until(terminal, "-----\r\n", PATIENCE).find("LITCHAR"), std::string::npos);

  ASSERT_TRUE(write_all(child.in(), "09:15:31 ERROR first\n"));
  // A line that is not selected, and a partial line, arrive too: neither may
  // hold the first back.
  ASSERT_TRUE(write_all(child.in(), "09:15:32 INFO  other\n09:15:33 ERR"));
  const std::string shown = read_until(terminal, "ERROR first", PATIENCE);
  EXPECT_NE(shown.find("09:15:31 ERROR first"), std::string::npos) << "nothing shown before the next line came";

  ASSERT_TRUE(write_all(child.in(), "OR second\n"));
  EXPECT_NE(read_until(terminal, "ERROR second", PATIENCE).find("09:15:33 ERROR second"), std::string::npos);

  child.close_in();
  const trawl::testing::Finished finished = child.wait();
  close(terminal);
  EXPECT_FALSE(finished.hung) << "killed, as hung";
  ASSERT_EQ(finished.signal, 0) << "ended by signal " << finished.signal;
  EXPECT_EQ(finished.status, 0);
}

}  // namespace
#endif
