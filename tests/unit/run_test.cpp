// The run function end to end, in-process: exit statuses and the paths that
// end a run early. Tested here because the status is a value run() returns.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "front/run.h"
#include "platform/input.h"
#include "platform/output.h"
#include "testing/environment.h"
#include "testing/in_process.h"
#include "testing/streams.h"

namespace trawl::testing {
namespace {

TEST(RunTest, StatusFollowsSelection) {
  EXPECT_EQ(run_trawl({"foo"}, "foo\n").status, 0);
  EXPECT_EQ(run_trawl({"foo"}, "bar\n").status, 1);
  EXPECT_EQ(run_trawl({"-v", "foo"}, "foo\n").status, 1);
  EXPECT_EQ(run_trawl({"-v", "foo"}, "bar\n").status, 0);
  // Counting still selects: the status says whether a record was selected.
  EXPECT_EQ(run_trawl({"-c", "foo"}, "foo\n").status, 0);
}

TEST(RunTest, UsageErrorsEndWithStatusTwo) {
  const auto none = run_trawl({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err_after_banner(), "1 usage: trawl [-cefhlnvy] [expression] <files ...>\n");
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(run_trawl({"-x", "a"}).err_after_banner(), "3 usage: trawl [-cefhlnvy] [expression] <files ...>\n");
  EXPECT_EQ(run_trawl({"-n"}).err_after_banner(), "1 usage: trawl [-cefhlnvy] [expression] <files ...>\n");
}

// TRAWL_LISTING=off takes the listing out of standard output and nothing
// else: what follows it, standard error and the status are as by default,
// the compiler's messages on standard output included. Any other value is
// the default, said so on standard error; an empty one is no value.
TEST(RunTest, TheListingVariableLeavesOutTheListingAlone) {
  const std::string dashes = std::string(50, '-') + "\n";
  struct Case {
    std::vector<std::string> args;
    const char* input;
  };
  const Case cases[] = {
      {{"-n", "printf"}, "a\nprintf x\nb\nprintf\n"},
      {{"a|b*c|^x"}, "ab\nxc\nzz\n"},
      {{"-c", "a"}, "a\nb\n"},
      {{"-l", "b"}, "a\nb\n"},
      {{"-v", "q"}, "q\n"},
      {{"a|[b"}, "a\n"},  // illegal: its message stays, nothing is listed
      {{"-y", "[a-c]*d"}, "abcd\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult listed;
    {
      const ScopedVariable unset("TRAWL_LISTING", nullptr);
      listed = run_trawl(c.args, c.input);
    }
    const ScopedVariable off("TRAWL_LISTING", "off");
    const RunResult bare = run_trawl(c.args, c.input);
    EXPECT_EQ(bare.err, listed.err);
    EXPECT_EQ(bare.status, listed.status);
    ASSERT_TRUE(listed.out.ends_with(bare.out)) << bare.out;
    const std::string listing = listed.out.substr(0, listed.out.size() - bare.out.size());
    if (listed.status != 2) {
      EXPECT_TRUE(listing.ends_with(dashes)) << "more than the listing left out: " << listing;
      EXPECT_FALSE(bare.out.starts_with("LITCHAR") || bare.out.starts_with(dashes)) << bare.out;
    } else {
      EXPECT_EQ(listing, "");
    }
  }
  const ScopedVariable off("TRAWL_LISTING", "off");
  EXPECT_EQ(run_trawl({"-n", "printf"}, "a\nprintf x\nb\nprintf\n").out, "002:printf x\n004:printf\n");
}

// TRAWL_LISTING and TRAWL_TRACE: a value neither empty nor the one asked
// for is said first, right after the banner, and the run goes on as by
// default; an empty one is no value.
TEST(RunTest, ABadListingOrTraceValueIsSaidAndIgnored) {
  struct Variable {
    const char* name;
    const char* wanted;
  };
  for (const Variable variable : {Variable{"TRAWL_LISTING", "off"}, Variable{"TRAWL_TRACE", "1"}}) {
    SCOPED_TRACE(variable.name);
    RunResult plain;
    {
      const ScopedVariable unset(variable.name, nullptr);
      plain = run_trawl({"-n", "a"}, "a\nb\n");
    }
    const std::pair<const char*, const char*> bad_values[] = {
        {"OFF", R"("OFF")"}, {"on", R"("on")"}, {"off ", R"("off ")"}, {"1 ", R"("1 ")"}, {"\x7f\"", R"("\x7F\"")"},
        {"0123456789012345678901234567890123", R"("01234567890123456789012345678901"...)"}};
    for (const auto& [value, shown] : bad_values) {
      SCOPED_TRACE(shown);
      const ScopedVariable bad(variable.name, value);
      const RunResult run = run_trawl({"-n", "a"}, "a\nb\n");
      EXPECT_EQ(run.out, plain.out);
      EXPECT_EQ(run.status, plain.status);
      EXPECT_EQ(run.err_after_banner(), std::string(variable.name) + "=" + shown + " is not " + variable.wanted +
                                            ": ignored\n" + plain.err_after_banner());
    }
#if !defined(_WIN32)  // where an empty value is no variable at all
    const ScopedVariable empty(variable.name, "");
    EXPECT_EQ(run_trawl({"-n", "a"}, "a\nb\n"), plain) << "an empty value is no value";
#endif
  }
}

// Gives its bytes a chunk at a time, then fails as an allocation would, from
// below the run, while the search has records in hand and output written.
class FailingInput final : public InputStream {
 public:
  FailingInput(std::string_view bytes, int reads) : inner_(bytes, CHUNK), reads_left_(reads) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    if (reads_left_-- == 0) throw std::bad_alloc();
    return inner_.read(buffer, size);
  }
  static constexpr std::size_t CHUNK = 64 * 1024;

 private:
  MemoryInput inner_;
  int reads_left_;
};

// Whatever runs out of memory below it, the run ends with the message and
// status 2, and every line written before the failure reaches the stream:
// the output is the listing and the records up to some record, whole. Lines
// of 7 bytes never end where a 64 KiB buffer does.
TEST(RunTest, MemoryRunningOutEndsTheRunWithTheOutputSoFar) {
  const std::string listing = "LITCHAR  at: 0x1,lchar = a, next = 0x0\n\n" + std::string(50, '-') + "\n";
  std::string input;
  for (int i = 0; i < 600000; ++i) {
    const std::string number = std::to_string(100000 + i % 100000);
    input += 'a';
    input += number.substr(1);
    input += '\n';
  }
  struct Row {
    int reads;                 // before the failing one
    std::size_t at_least;      // bytes of records that must have been written
  };
  const std::vector<Row> rows = {{0, 0}, {1, 0}, {32, 1024 * 1024}, {60, 3 * 1024 * 1024}};
  for (const Row& row : rows) {
    SCOPED_TRACE("reads before the failure: " + std::to_string(row.reads));
    FailingInput in(input, row.reads);
    StringOutput out;
    StringOutput err;
    const std::vector<std::string> args = {"trawl", "a"};
    EXPECT_EQ(run(args, in, out, err), 2);
    EXPECT_EQ(err.text, std::string(BANNER) + "Not enough memory\n");
    ASSERT_TRUE(out.text.starts_with(listing));
    const std::string records = out.text.substr(listing.size());
    EXPECT_TRUE(input.starts_with(records)) << "the records written are not those read";
    EXPECT_TRUE(records.empty() || records.ends_with('\n')) << records.size() << " bytes of records";
    EXPECT_LE(records.size(), static_cast<std::size_t>(row.reads) * FailingInput::CHUNK);
    EXPECT_GE(records.size(), row.at_least);
  }
}

TEST(RunTest, TheArgumentVectorRunsAsCopied) {
  const char* const argv[] = {"trawl", "-c", "a", nullptr};
  MemoryInput in("a\nb\na\n");
  StringOutput out;
  StringOutput err;
  EXPECT_EQ(run(3, argv, in, out, err), 0);
  EXPECT_TRUE(out.text.ends_with("-\n2\n")) << out.text;
  EXPECT_EQ(err.text, BANNER);
}

}  // namespace
}  // namespace trawl::testing
