// The printer's prefixes against printf's: line numbers as "%03d:" however
// they move from one record to the next (one on, a few lines on, across a
// carry into a new digit, back, the same again for a record written twice),
// with and without the name before them, and runs of bare records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "front/printer.h"
#include "platform/output.h"
#include "testing/streams.h"

namespace trawl {
namespace {

std::string numbered(std::int64_t number, const std::string& name, const std::string& record) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%03lld:", static_cast<long long>(number));
  return (name.empty() ? "" : name + ":") + digits + record;
}

TEST(PrinterTest, LineNumbersAsPrintfWritesThem) {
  std::vector<std::int64_t> numbers = {1, 2, 9, 10, 11, 99, 100, 999, 1000, 1000, 1001, 1099, 1100, 0, 7, 7, 8,
                                       9999, 10000, 10999, 11000, 99999, 100000, 42, 999999999, 1000000000,
                                       1000000999, 999, 4000000000000000000};
  std::mt19937 random(7);
  for (std::int64_t at = 1; numbers.size() < 4000;) {
    at += static_cast<std::int64_t>(random() % (random() % 4 == 0 ? 3000 : 12));
    numbers.push_back(at);
  }
  for (const std::size_t files : {std::size_t{1}, std::size_t{2}}) {
    StringOutput stream;
    Output out(stream);
    Options options;
    options.number_lines = true;
    Printer printer(options, files, out);
    EXPECT_FALSE(printer.bare());
    std::string want;
    for (const std::int64_t number : numbers) {
      printer.print_line(number, "x\n", "f");
      want += numbered(number, files > 1 ? "f" : "", "x\n");
    }
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(stream.text, want) << files << " files";
  }
}

TEST(PrinterTest, RunsAreTheirRecords) {
  StringOutput stream;
  Output out(stream);
  const Options options;
  Printer printer(options, 1, out);
  ASSERT_TRUE(printer.bare());
  printer.print_run("a\nb\n");
  printer.print_line(5, "c\n", "f");
  printer.print_run("d\n");
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(stream.text, "a\nb\nc\nd\n");
  for (const char* word : {"n", "l", "c"}) {
    Options other;
    other.number_lines = *word == 'n';
    other.names_only = *word == 'l';
    other.count_only = *word == 'c';
    EXPECT_FALSE(Printer(other, 1, out).bare()) << word;
  }
  EXPECT_FALSE(Printer(options, 2, out).bare()) << "a name before each record";
}

}  // namespace
}  // namespace trawl
