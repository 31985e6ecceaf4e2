// File names outside ASCII, as the built program is given them: each opens,
// and is written back byte for byte as it was given, in a prefix, a name
// line and a message; the expression beside them stays bytes. The names
// hold characters that no single-byte code page has beside ones that most
// do (on Windows the program takes every argument in UTF-8).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/byte_diff.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/text_mode.h"

namespace trawl::e2e {
namespace {

const std::string LISTING_X =
    "LITCHAR  at: 0x1,lchar = x, next = 0x0\n"
    "\n" +
    std::string(50, '-') + "\n";

std::string after_banner(const std::string& err) {
  const auto end = err.find('\n');
  return end == std::string::npos ? std::string() : err.substr(end + 1);
}

TEST(NamesTest, NamesOutsideAsciiOpenAndAreWrittenBackAsGiven) {
  const testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // U+1F600 (a smiling face, outside the basic plane), U+014B (eng),
  // U+65E5 U+672C (two ideographs), and a blank.
  const std::string face = "face-\xF0\x9F\x98\x80.log";
  const std::string mixed = "\xC5\x8B \xE6\x97\xA5\xE6\x9C\xAC.txt";
  ASSERT_FALSE(dir.write(face, "x one\nno\n").empty());
  ASSERT_FALSE(dir.write(mixed, "no\nx two\n").empty());
  const std::string gone = "gone-\xF0\x9F\x98\x80";
  struct Case {
    std::vector<std::string> args;
    std::string out;  // after the listing
    std::string err;  // after the banner
    int status;
  };
  const Case cases[] = {
      {{"x", face}, "x one\n", "", 0},
      {{"x", face, mixed}, face + ":x one\n" + mixed + ":x two\n", "", 0},
      {{"-l", "x", mixed, face}, mixed + "\n" + face + "\n", "", 0},
      {{"-c", "x", gone, face}, face + ": 1\n", "Can't open " + gone + "\n", 2},
  };
  for (const char* threads : {"1", "4"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(quote_bytes(c.args.back(), 60) + std::string(", TRAWL_THREADS=") + threads);
      testing::Command command{.argv = {TRAWL_BINARY}, .env = {std::string("TRAWL_THREADS=") + threads},
                               .dir = dir.path()};
      command.argv.insert(command.argv.end(), c.args.begin(), c.args.end());
      const testing::Finished finished = testing::run(command);
      ASSERT_EQ(finished.trouble, "");
      EXPECT_EQ(finished.status, c.status);
      const std::string out = testing::as_written(LISTING_X + c.out);
      EXPECT_TRUE(finished.out == out) << diff_texts(out, finished.out);
      const std::string err = testing::as_written(c.err);
      EXPECT_TRUE(after_banner(finished.err) == err) << diff_texts(err, after_banner(finished.err));
    }
  }
}

}  // namespace
}  // namespace trawl::e2e
