// A file that shrinks or vanishes while it is searched: the search must end
// that input as at its end, with everything written before it intact, and
// never die of a signal.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace
