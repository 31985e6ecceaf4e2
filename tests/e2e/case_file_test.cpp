// The case format itself: a fault here would change what the cases feed and
// expect without any case failing, so the format is pinned down on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/byte_diff.h"
#include "e2e/case_file.h"

namespace trawl::e2e {
namespace {

using namespace std::string_literals;

// The define sits in the second source while the first refers to it, so looking names up during
// reading would fail here.
TEST(CaseFormat, EveryKeyAndBlockLine) {
  const ParsedCases parsed = parse_cases({
      {"one.cases",
       "# a comment\n"
       "=== First case, with words!\n"
       "args: -n a\\|b \"\" \"x y\" \"\\xe9\\x01\\t\\\\\\\"\"\n"
       "file: sub/f\n"
       "|raw line\n"
       "|\n"
       "\"ab\" * 3\n"
       "\"\\0\\r\\n\"\n"
       "dir: d\n"
       "file: empty\n"
       "stdin:\n"
       "\"no line feed\"\n"
       "stdout:\n"
       "@shared\n"
       "|after\n"
       "stderr:\n"
       "|oops\n"
       "status: 2\n"
       "\n"
       "=== second\n"
       "stdin: closed\n"
       "stdout: close-after\n"
       "\"12345\"\n"
       "status: 0\n"
       "=== third\n"
       "stdout: full\n"
       "status: 1\n"},
      {"two.cases", "define: shared\n|defined later, elsewhere\n"},
  });
  // Stops the test on a parse error, with the messages shown, before the cases are indexed below.
  ASSERT_EQ(parsed.errors, std::vector<std::string>{});
  ASSERT_EQ(parsed.cases.size(), 3u);

  const Case& first = parsed.cases[0];
  EXPECT_EQ(first.name, "First case, with words!");
  EXPECT_EQ(first.test_name, "one_First_case_with_words");
  EXPECT_EQ(first.where, "one.cases:2");
  // The bare token keeps its backslash, the "" token is an empty argument, and the last token's
  // escapes have become single bytes.
  EXPECT_EQ(first.args, (std::vector<std::string>{"-n", "a\\|b", "", "x y", "\xe9\x01\t\\\""}));
  ASSERT_EQ(first.entries.size(), 3u);
  EXPECT_EQ(first.entries[0].name, "sub/f");
  EXPECT_FALSE(first.entries[0].directory);
  // The s suffix keeps the whole literal; built from a plain pointer, the string would end at the
  // zero byte. The four block lines give "raw line\n", "\n", "ababab" and the three escaped bytes.
  EXPECT_EQ(first.entries[0].bytes, "raw line\n\nababab\0\r\n"s);
  EXPECT_EQ(first.entries[1].name, "d");
  EXPECT_TRUE(first.entries[1].directory);
  // The stdin key follows this file at once, so its block is empty and the next block line must
  // not end up in it.
  EXPECT_EQ(first.entries[2].bytes, "");
  EXPECT_EQ(first.stdin_mode, StdinMode::BYTES);
  EXPECT_EQ(first.stdin_bytes, "no line feed");
  EXPECT_EQ(first.stdout_mode, StdoutMode::CAPTURE);
  // The bytes of the reference and of the | line after it are joined in the order written.
  EXPECT_EQ(first.expected_out, "defined later, elsewhere\nafter\n");
  EXPECT_EQ(first.expected_err, "oops\n");
  EXPECT_EQ(first.expected_status, 2);

  EXPECT_EQ(parsed.cases[1].stdin_mode, StdinMode::CLOSED);
  EXPECT_EQ(parsed.cases[1].stdout_mode, StdoutMode::CLOSE_AFTER);
  EXPECT_EQ(parsed.cases[1].expected_out, "12345");
  EXPECT_EQ(parsed.cases[1].expected_err, "");
  EXPECT_EQ(parsed.cases[2].stdout_mode, StdoutMode::FULL);
  EXPECT_EQ(parsed.cases[2].expected_status, 1);
}

// Each text holds one mistake, and the expected message pins both its wording and the line it
// blames. For a clash of names that is the second case's "===" line, and for an unknown reference
// the @ line, though both are found after reading.
TEST(CaseFormat, MistakesAreReportedWithTheirLine) {
  struct Mistake {
    std::string text;
    std::string error;
  };
  const std::vector<Mistake> mistakes = {
      {"=== a\nargs: \"open\nstatus: 0\n", "x.cases:2: quoted string without its closing quote"},
      {"=== a\nargs: x\"y\nstatus: 0\n", "x.cases:2: a quote inside a bare token; quote the whole token"},
      {"=== a\nargs: \"\\q\"\nstatus: 0\n", "x.cases:2: unknown escape \\q"},
      {"=== a\nargs: \"\\x4\"\nstatus: 0\n", "x.cases:2: \\x needs two hex digits"},
      {"=== a\nargs: \"\\0\"\nstatus: 0\n", "x.cases:2: an argument can't hold a zero byte"},
      {"=== a\nfile: ../up\nstatus: 0\n", "x.cases:2: one relative name, without \"..\" or a zero byte, please"},
      {"=== a\nstdin:\n\"x\" * two\nstatus: 0\n", "x.cases:3: after a quoted line only \"* COUNT\" may follow"},
      {"=== a\nstdin:\n|blank \nstatus: 0\n",
       "x.cases:3: a blank at the end of a | line can't be seen; write the line quoted"},
      {"=== a\nstdin:\n|tab\there\nstatus: 0\n",
       "x.cases:3: a byte that is not printable ASCII; write it in a quoted line"},
      {"=== a\nstatus: 0\n|stray\n", "x.cases:3: a block line with no key before it that takes a block"},
      {"=== a\nstdin: closed\n|x\nstatus: 0\n", "x.cases:3: a block line with no key before it that takes a block"},
      {"args: x\n", "x.cases:1: a key outside a case"},
      {"=== a\nstatus: 0\nstatus: 1\n", "x.cases:3: the key status twice in one case"},
      {"=== a\nstatus: 256\n", "x.cases:2: status is a number from 0 to 255"},
      {"=== a\nwhat: 1\nstatus: 0\n", "x.cases:2: unknown key what"},
      {"=== a\n", "x.cases:1: the case has no status"},
      {"=== a b\nstatus: 0\n=== a-b\nstatus: 0\n", "x.cases:3: two cases are named x_a_b"},
      {"=== a\nstdout:\n@missing\nstatus: 0\n", "x.cases:3: nothing is defined as missing"},
      {"define: d\n@d\n", "x.cases:2: a defined block can't refer to another"},
      {"=== a\nstatus: 0", "x.cases:2: the file does not end with a line feed"},
  };
  for (const Mistake& mistake : mistakes) {
    // Adds the case text to a failure message, since the assertions below are shared by the whole
    // table.
    SCOPED_TRACE(mistake.text);
    const ParsedCases parsed = parse_cases({{"x.cases", mistake.text}});
    // Guards front(), which must not be called on an empty vector.
    ASSERT_FALSE(parsed.errors.empty());
    // Only the first error is compared because one mistake can cause another: "status: 256" is
    // refused, which leaves the case without a status, and finish() reports that too.
    EXPECT_EQ(parsed.errors.front(), mistake.error);
  }
}

TEST(CaseFormat, EscapedBytesReadBackAsThemselves) {
  std::string every_byte;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int c = 0; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
  const std::string escaped = escape_bytes(every_byte);
  // The parser refuses a line with any other byte, so escaped text must stay in this range to be
  // usable in a case file.
  for (const char c : escaped) EXPECT_TRUE(c >= ' ' && c <= '~');
  // Ties escape_bytes() to the parser: what it writes between quotes must decode to the same 256
  // bytes, so the two have to change together.
  const ParsedCases parsed = parse_cases({{"x.cases", "=== a\nstdin:\n\"" + escaped + "\"\nstatus: 0\n"}});
  ASSERT_EQ(parsed.errors, std::vector<std::string>{});
  EXPECT_EQ(parsed.cases.at(0).stdin_bytes, every_byte);
  // Quoted for a failure message, and cut with the size told.
  EXPECT_EQ(quote_bytes("a\"\n"), "\"a\\\"\\n\"");
  // The limit of 3 counts bytes before quoting, and the size told is that of the whole text. A
  // text of just 3 bytes, below, is not cut.
  EXPECT_EQ(quote_bytes("abcdef", 3), "\"abc\" ... (6 bytes)");
  EXPECT_EQ(quote_bytes("abc", 3), "\"abc\"");
}

TEST(CaseFormat, DiffShowsChangedLinesEscapedWithContext) {
  std::string common;
  for (int i = 0; i < 10; ++i) common += "line " + std::to_string(i) + "\n";
  // Of the eleven common lines the last three are shown and the rest become "...". The final "end"
  // differs only by its line feed, so it appears as both removed and added, and the escapes make
  // that and the lost \r visible.
  EXPECT_EQ(diff_texts(common + "same\nold\r\nend", common + "same\nnew\nend\n"),
            "...\n"
            " line 8\\n\n"
            " line 9\\n\n"
            " same\\n\n"
            "-old\\r\\n\n"
            "-end\n"
            "+new\\n\n"
            "+end\\n\n");
}

}  // namespace
}  // namespace trawl::e2e
