// The option word and the usage message.
#include <gtest/gtest.h>

#include <string>

#include "front/messages.h"
#include "front/options.h"
#include "platform/output.h"
#include "testing/in_process.h"
#include "testing/streams.h"

namespace trawl {
namespace {

// The letters of the flags that are set, in a fixed order.
std::string flags_of(const Options& options) {
  // Letters are appended alphabetically, so "-VN" and "-nv" both compare as "nv". No field stands
  // for 'e', which is why "-e" expects an empty string.
  std::string letters;
  if (options.count_only) letters += 'c';
  if (options.from_file) letters += 'f';
  if (options.no_names) letters += 'h';
  if (options.names_only) letters += 'l';
  if (options.number_lines) letters += 'n';
  if (options.invert) letters += 'v';
  if (options.fold_case) letters += 'y';
  return letters;
}

TEST(ParseOptionsTest, Words) {
  struct Case {
    std::string word;
    bool valid;
    std::string flags;  // when valid
  };
  // Dashes are skipped wherever they stand, and a repeated letter sets its flag again instead of
  // toggling it: "-nnNn" still gives "n". One unknown letter rejects the whole word, whether it
  // comes before or after a valid one.
  const Case cases[] = {
      {"-", true, ""},
      {"--", true, ""},
      {"-nv", true, "nv"},
      {"-VN", true, "nv"},
      {"--n", true, "n"},
      {"-n-v-", true, "nv"},
      {"-nnNn", true, "n"},
      {"-e", true, ""},
      {"-E", true, ""},
      {"-c", true, "c"}, {"-f", true, "f"}, {"-h", true, "h"}, {"-l", true, "l"},
      {"-n", true, "n"}, {"-v", true, "v"}, {"-y", true, "y"},
      {"-cefhlnvy", true, "cfhlnvy"},
      {"-YVNLHFEC", true, "cfhlnvy"},
      {"-x", false, ""},
      {"-nx", false, ""},
      {"-xn", false, ""},
      {"-n ", false, ""},
      {"-a", false, ""},
      {"-d", false, ""},
      {"-0", false, ""},
      // Only a..z fold: a high byte is never an option letter.
      {"-\xEE", false, ""},
  };
  for (const Case& c : cases) {
    // PrintToString quotes and escapes the word, so the trailing space and the high byte stay
    // visible in a failure message.
    SCOPED_TRACE(::testing::PrintToString(c.word));
    Options options;
    // All seven flags start true, so one that parse_options leaves uncleared shows up as an extra
    // letter in flags_of.
    options.invert = options.fold_case = options.count_only = options.names_only = true;
    options.number_lines = options.no_names = options.from_file = true;
    const bool valid = parse_options(c.word, options);
    EXPECT_EQ(valid, c.valid);
    // After a rejected word the contents of options are not checked.
    if (valid) {
      EXPECT_EQ(flags_of(options), c.flags) << "every flag starts clear";
    }
  }
}

TEST(ShowUsageTest, CodeThenTheUsageLine) {
  struct Case {
    Usage code;
    std::string text;
  };
  // The bracketed letters are the eight that the Words test accepts, so a new option letter means
  // changing both tables.
  const Case cases[] = {
      {Usage::NO_EXPRESSION, "1 usage: trawl [-cefhlnvy] [expression] <files ...>\n"},
      {Usage::NO_TEMPLATE, "2 usage: trawl [-cefhlnvy] [expression] <files ...>\n"},
      {Usage::BAD_OPTION, "3 usage: trawl [-cefhlnvy] [expression] <files ...>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    StringOutput sink;
    Output err(sink, 0);
    show_usage(c.code, err);
    EXPECT_EQ(sink.text, c.text) << "an unbuffered stream gets it without a flush";
  }
}

TEST(ParseOptionsTest, OnlyTheFirstArgumentIsAnOptionWord) {
  // "-x" after a valid option word is the expression: LITCHARs "-" and "x".
  const auto run = testing::run_trawl({"-e", "-x"}, "a-x\n");
  // As an option word "-x" would be rejected, so an empty error text and status 0 show it was
  // taken as the expression.
  EXPECT_EQ(run.err_after_banner(), "");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("LITCHAR  at: 0x1,lchar = -, next = 0x2\n")) << run.out;
  // The input line contains "-x", so it matches and is printed after the listing; whatever lies
  // between is left unchecked.
  EXPECT_TRUE(run.out.ends_with("a-x\n")) << run.out;
}

}  // namespace
}  // namespace trawl
