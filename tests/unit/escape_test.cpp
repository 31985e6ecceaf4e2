// Reading the characters of an expression: decode_escape, fill_class and the
// class set bits. Bounds of a range are raw signed bytes, so the cases that
// cross 0x7F/0x80 tell a signed reading from an unsigned one.
#include <gtest/gtest.h>

#include <string>

#include "pattern/escape.h"
#include "pattern/template.h"

namespace trawl {
namespace {

// The characters 0..127 whose bit is set, in order, as one string.
std::string members(const ClassSet& set) {
  std::string text;
  for (int c = 0; c < 128; ++c) {
    if (class_has(c, set)) text.push_back(static_cast<char>(c));
  }
  return text;
}

std::string span_of(int low, int high) {
  std::string text;
  for (int c = low; c <= high; ++c) text.push_back(static_cast<char>(c));
  return text;
}

TEST(DecodeEscapeTest, EveryEscapeInBothCases) {
  struct Case {
    std::string text;
    char expected;
    std::size_t advance;
  };
  const Case cases[] = {
      {"a", 'a', 1},
      {"\\b", '\b', 2},  {"\\B", '\b', 2},
      {"\\f", '\f', 2},  {"\\F", '\f', 2},
      {"\\n", '\n', 2},  {"\\N", '\n', 2},
      {"\\r", '\r', 2},  {"\\R", '\r', 2},
      {"\\s", ' ', 2},   {"\\S", ' ', 2},
      {"\\t", '\t', 2},  {"\\T", '\t', 2},
      // Letters outside the table stand for themselves, unfolded.
      {"\\q", 'q', 2},   {"\\Q", 'Q', 2},
      {"\\a", 'a', 2},   {"\\x", 'x', 2},   {"\\0", '0', 2},
      {"\\\\", '\\', 2}, {"\\|", '|', 2},   {"\\]", ']', 2},
      {"\\\n", '\n', 2},
      {"\\\xE1", '\xE1', 2},
      // A trailing backslash is itself, and the end of the text comes next.
      {"\\", '\\', 1},
      // Only one escape is read.
      {"\\tt", '\t', 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const char* position = c.text.c_str();
    EXPECT_EQ(decode_escape(position), c.expected);
    EXPECT_EQ(static_cast<std::size_t>(position - c.text.c_str()), c.advance);
  }
}

TEST(FillClassTest, MembersRangesAndStops) {
  struct Case {
    std::string text;      // the class text after "[" (or "[^")
    std::string expected;  // members 0..127 in order
    std::size_t stop;      // offset of the "]" or of the terminating zero
  };
  const Case cases[] = {
      {"abc]", "abc", 3},
      {"cab]x", "abc", 3},
      {"a-z]", span_of('a', 'z'), 3},
      {"z-a]", span_of('a', 'z'), 3},
      {"-a]", "-a", 2},
      {"a-]", "-a", 2},
      {"-]", "-", 1},
      {"--/]", "-./", 3},
      {"]abc]", "", 0},
      {"]", "", 0},
      {"a-c-e]", "abcde", 5},
      // Escapes are members, never range bounds: the range runs t..v raw.
      {"\\t-v]", "\tuv", 4},
      {"\\]]", "]", 2},
      {"\\n]", "\n", 2},
      {"\\s\\\\]", " \\", 4},
      // A line feed does not end a class.
      {"a\n]", "\na", 2},
      // No "]": members run to the end; a last "-" ranges down to 0.
      {"ab", "ab", 2},
      {"a-", span_of(0, 'a'), 2},
      {"\\", "\\", 1},
      // Bytes 0x80..0xFF are negative and share the bit 128 below.
      {"\xE1]", "a", 1},
      {"\x80]", std::string(1, '\0'), 1},
      {"\x80-\x82]", span_of(0, 2), 3},
      // Ranges across the sign boundary: read unsigned they would be short.
      {"~-\x81]", span_of(0, 127), 3},
      {"\x81-~]", span_of(0, 127), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    ClassSet set{};
    const char* stop = fill_class(']', c.text.c_str(), set);
    EXPECT_EQ(members(set), c.expected);
    EXPECT_EQ(static_cast<std::size_t>(stop - c.text.c_str()), c.stop);
  }
}

TEST(ClassSetTest, HighBytesShareTheBitOfTheByte128Below) {
  ClassSet from_high{};
  class_add(signed_byte('\xE1'), from_high);
  EXPECT_TRUE(class_has('a', from_high));
  EXPECT_EQ(members(from_high), "a");

  ClassSet from_low{};
  class_add('a', from_low);
  EXPECT_TRUE(class_has(signed_byte('\xE1'), from_low));
  EXPECT_TRUE(class_has(0xE1, from_low));
  EXPECT_FALSE(class_has(signed_byte('\xE2'), from_low));

  ClassSet top{};
  class_add(127, top);
  EXPECT_TRUE(class_has(signed_byte('\xFF'), top));
  EXPECT_EQ(top.bits[15], 0x80);
}

TEST(SkipPastTest, RawScanIgnoresEscapesAndClasses) {
  struct Case {
    std::string text;
    std::ptrdiff_t expected;  // offset after the first "|", -1 for none
  };
  const Case cases[] = {
      {"a|b", 2}, {"|", 1}, {"ab", -1}, {"", -1}, {"a\\|b", 3}, {"[a|b]|c", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    char* found = skip_past('|', text.data());
    EXPECT_EQ(found == nullptr ? -1 : found - text.data(), c.expected);
  }
}

}  // namespace
}  // namespace trawl
