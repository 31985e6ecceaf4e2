// The program writing to a terminal while its input is still arriving, as in
// `tail -f log | trawl ERROR`: each selected line must be on the screen
// before the next input line is even sent, so neither the reader nor the
// output may wait for more than the bytes that have arrived.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// Reads from `fd` until `text` has been seen or `seconds` have passed; gives
// all that was read.
std::string read_until(int fd, const std::string& text, int seconds) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (seen.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

TEST(TerminalTest, EachSelectedLineShowsBeforeTheNextArrives) {
  int feed[2];
  ASSERT_EQ(pipe(feed), 0);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(feed[0], STDIN_FILENO);
    close(feed[0]);
    close(feed[1]);
    execl(TRAWL_BINARY, TRAWL_BINARY, "ERROR", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(feed[0]);
  // The listing comes first, before any input.
  EXPECT_NE(read_until(terminal, "-----\r\n", 10).find("LITCHAR"), std::string::npos);

  const std::string first = "09:15:31 ERROR first\n";
  ASSERT_EQ(write(feed[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // A line that is not selected, and a partial line, arrive too: neither may
  // hold the first back.
  const std::string more = "09:15:32 INFO  other\n09:15:33 ERR";
  ASSERT_EQ(write(feed[1], more.data(), more.size()), static_cast<ssize_t>(more.size()));
  const std::string shown = read_until(terminal, "ERROR first", 10);
  EXPECT_NE(shown.find("09:15:31 ERROR first"), std::string::npos) << "nothing shown before the next line came";

  const std::string second = "OR second\n";
  ASSERT_EQ(write(feed[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
  EXPECT_NE(read_until(terminal, "ERROR second", 10).find("09:15:33 ERROR second"), std::string::npos);

  close(feed[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(terminal);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
