// The built program under a limit on its address space, from too small to
// start up to just enough, on a long expression and on a large pattern file.
// Each limit is one row of a table; whatever the limit, the process is never
// ended by a signal, and it either
// - did not start (the loader gave up before the program ran): no banner, a
//   status that is not 0, and nothing on standard output;
// - ran out of memory: after the banner only the memory messages, the last
//   of them "Not enough memory" or a message of the compiler, status 2, and
//   standard output is whole lines of what the run would have written; or
// - had enough: exactly the output of a run without a limit, status 0.
// The table must hold at least one row of each kind, so the limits really go
// from too small to start to enough. A child that the tightest limits kill
// in the loader, before the program ran (the 32-bit loader faults where the
// 64-bit one reports), did not start either.
//
// A sanitizer reserves far more address space than any limit here allows, so
// under AddressSanitizer or ThreadSanitizer the test is skipped; so it is
// where the limit does not bound the program itself, as the test first
// checks: a system that does not enforce it (macOS), or an emulator that
// runs the program (qemu-user), whose own needs the limit bounds as well.
#if defined(_WIN32)
#include <gtest/gtest.h>

TEST(MemoryLimitTest, LongExpression) {
  GTEST_SKIP() << "Windows has no limit on a process's address space to set (RLIMIT_AS)";
}
TEST(MemoryLimitTest, LargePatternFile) {
  GTEST_SKIP() << "Windows has no limit on a process's address space to set (RLIMIT_AS)";
}
#else
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TRAWL_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TRAWL_UNDER_SANITIZER 1
#endif
#endif

namespace trawl::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view BANNER_PREFIX = "TRAWL - ";
constexpr std::string_view NO_MEMORY = "Not enough memory";
constexpr std::string_view NO_MEMORY_TOKEN = "Not enough memory for pattern template";
constexpr std::string_view NO_MEMORY_SET = "Not enough memory for pat";
constexpr std::string_view DASH_LINE = "--------------------------------------------------\n";

constexpr rlim_t KIB = 1024;
constexpr rlim_t FIRST_LIMIT = 1024 * KIB;  // too small for the loader
constexpr rlim_t STEP = 128 * KIB;
constexpr rlim_t LAST_LIMIT = 1024 * 1024 * KIB;
constexpr int ROWS_PAST_ENOUGH = 3;
constexpr rlim_t FINE_STEP = 8 * KIB;
constexpr rlim_t FINE_SPAN = 512 * KIB;
// Far more than a search of one short line needs, here and on any system.
constexpr rlim_t AMPLE_LIMIT = 256 * 1024 * KIB;

using Outcome = testing::Finished;

void write_file(const fs::path& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  ASSERT_EQ(std::fclose(file), 0);
}

// Runs the program in `work` with `args` and its address space limited to
// `limit` bytes (none when 0); standard input is empty.
Outcome run_limited(const fs::path& work, const std::vector<std::string>& args, rlim_t limit) {
  testing::Command command{.argv = {TRAWL_BINARY}, .dir = work.string()};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  if (limit != 0) command.limits = {{RLIMIT_AS, limit}};
  return testing::run(command);
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

enum class Kind { NOT_STARTED, OUT_OF_MEMORY, ENOUGH };

// Ended by a fault before it wrote a byte: the loader could not map what
// the program needs. Only under the tightest limits, before any row ran
// the program, is that a start that did not happen.
bool died_in_loader(const Outcome& outcome) {
  return (outcome.signal == SIGSEGV || outcome.signal == SIGBUS) && outcome.out.empty() && outcome.err.empty();
}

// Why the limit can't be tested here, or empty when it can: under the
// tightest limit the program must not run, and under an ample one it must
// run as without a limit.
std::string limit_untestable(const fs::path& work) {
  write_file(work / "probe", "x\n");
  const std::vector<std::string> search{"x", "probe"};
  const Outcome tightest = run_limited(work, search, FIRST_LIMIT);
  if (tightest.exec_error == 0 && !tightest.trouble.empty()) {
    return "a child can't be given the limit here" +
           std::string(testing::runs_under_emulator() ? " (the program runs under an emulator)" : "") + ": " +
           tightest.trouble;
  }
  if (tightest.status == 0 && tightest.err.starts_with(BANNER_PREFIX)) {
    return "the system does not enforce a limit on the address space: the program ran under " +
           std::to_string(FIRST_LIMIT / KIB) + " KiB";
  }
  const Outcome ample = run_limited(work, search, AMPLE_LIMIT);
  if (ample.status != 0 || !ample.err.starts_with(BANNER_PREFIX)) {
    return std::string("the limit bounds more than the program") +
           (testing::runs_under_emulator() ? " (it runs under an emulator)" : "") + ": under " +
           std::to_string(AMPLE_LIMIT / KIB) + " KiB a search of one line failed, status " +
           std::to_string(ample.status) + ": " + ample.err.substr(0, ample.err.find('\n'));
  }
  return "";
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::NOT_STARTED: return "did not start";
    case Kind::OUT_OF_MEMORY: return "out of memory";
    case Kind::ENOUGH: return "enough";
  }
  return "?";
}

struct Workload {
  std::string name;
  std::vector<std::string> args;
  // What a run writes when its compiler ran short and made `out`'s listing
  // out of fewer tokens; empty when the workload can't say.
  std::function<std::string(const std::string& out)> shortened;
};

// Classifies one row, failing the test where the outcome breaks the rules.
// `started_below`: a row with a lower limit ran the program.
Kind check_row(const Workload& workload, const Outcome& outcome, const std::string& full, bool started_below) {
  // An exec the limit made fail is a start that did not happen; anything
  // else the runner met is a fault of the test.
  EXPECT_TRUE(outcome.trouble.empty() || outcome.exec_error != 0) << outcome.trouble;
  EXPECT_FALSE(outcome.hung) << "killed, as hung";
  if (!started_below && died_in_loader(outcome)) return Kind::NOT_STARTED;
  EXPECT_EQ(outcome.signal, 0) << "ended by signal " << outcome.signal;
  if (!outcome.err.starts_with(BANNER_PREFIX)) {
    EXPECT_NE(outcome.status, 0) << "no banner, yet status 0";
    EXPECT_EQ(outcome.out, "") << "no banner, yet output";
    return Kind::NOT_STARTED;
  }
  const auto messages = lines_of(outcome.err);
  std::vector<std::string> after(messages.begin() + 1, messages.end());
  if (after.empty()) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.out == full) << "a run that had enough wrote " << outcome.out.size() << " bytes, not "
                                     << full.size();
    return Kind::ENOUGH;
  }
  for (const std::string& message : after) {
    EXPECT_TRUE(message == NO_MEMORY || message == NO_MEMORY_TOKEN || message == NO_MEMORY_SET)
        << "unexpected message: " << message;
  }
  const bool shortened = std::find(after.begin(), after.end(), NO_MEMORY_TOKEN) != after.end();
  const bool ran_out = after.back() == NO_MEMORY || after.back() == NO_MEMORY_SET;
  if (ran_out) {
    EXPECT_EQ(outcome.status, 2);
  }
  if (outcome.out.starts_with("Illegal expression: ")) {
    // An alternative left with no token, or no class set: nothing is listed.
    EXPECT_TRUE(shortened || after.back() == NO_MEMORY_SET);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(outcome.out.ends_with('\n'));
    return Kind::OUT_OF_MEMORY;
  }
  std::string expected = full;
  if (shortened && workload.shortened) expected = workload.shortened(outcome.out);
  if (shortened && !workload.shortened) {
    EXPECT_TRUE(outcome.out.empty() || outcome.out.ends_with('\n'));
  } else if (ran_out) {
    EXPECT_TRUE(expected.starts_with(outcome.out)) << "the output is not what the run would have written";
    EXPECT_TRUE(outcome.out.empty() || outcome.out.ends_with('\n')) << "the output stops inside a line";
  } else {
    // Only shortened: the run went on with what it had, and found records.
    EXPECT_TRUE(outcome.out == expected) << "a shortened run wrote other output";
    EXPECT_EQ(outcome.status, 0);
  }
  return Kind::OUT_OF_MEMORY;
}

class MemoryLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef TRAWL_UNDER_SANITIZER
    GTEST_SKIP() << "built with a sanitizer, which can't run under a limit on the address space";
#endif
    work_ = fs::path(::testing::TempDir()) / ("trawl-memory-" + std::to_string(::getpid()));
    fs::create_directories(work_);
    if (const std::string why = limit_untestable(work_); !why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!work_.empty()) fs::remove_all(work_, ignored);
  }

  // The table: one row per limit, up a step at a time from too small to
  // start until a few rows past the first that had enough; then, in small
  // steps, the limits just above the last that did not start, where the
  // process starts but its runtime may not have had room for what it needs
  // to report a failure.
  void run_table(const Workload& workload) {
    const Outcome unlimited = run_limited(work_, workload.args, 0);
    ASSERT_EQ(unlimited.trouble, "");
    ASSERT_EQ(unlimited.status, 0) << "without a limit";
    ASSERT_EQ(lines_of(unlimited.err).size(), 1u) << unlimited.err;
    std::vector<Kind> seen;
    rlim_t lowest_started = RLIM_INFINITY;
    std::ostringstream table;
    std::string last_row;
    const auto row = [&](rlim_t limit) {
      SCOPED_TRACE(workload.name + ", limit " + std::to_string(limit / KIB) + " KiB");
      const Outcome outcome = run_limited(work_, workload.args, limit);
      const Kind kind = check_row(workload, outcome, unlimited.out, lowest_started < limit);
      if (kind != Kind::NOT_STARTED) lowest_started = std::min(lowest_started, limit);
      // A line of the table for every change of outcome.
      std::ostringstream line;
      line << kind_name(kind) << ", status " << outcome.status << ", " << outcome.out.size() << " bytes out";
      if (kind == Kind::OUT_OF_MEMORY) {
        const auto messages = lines_of(outcome.err);
        for (std::size_t i = 1; i < messages.size(); ++i) line << (i == 1 ? ": " : " / ") << messages[i];
      }
      if (line.str() != last_row) table << "  from " << limit / KIB << " KiB: " << line.str() << "\n";
      last_row = line.str();
      return kind;
    };

    rlim_t last_not_started = 0;
    int past_enough = 0;
    for (rlim_t limit = FIRST_LIMIT; limit <= LAST_LIMIT && past_enough < ROWS_PAST_ENOUGH; limit += STEP) {
      const Kind kind = row(limit);
      if (kind == Kind::NOT_STARTED) last_not_started = limit;
      if (kind == Kind::ENOUGH || past_enough > 0) ++past_enough;
      if (past_enough > 0) {
        EXPECT_EQ(kind, Kind::ENOUGH) << "more memory than was enough is not, at " << limit / KIB << " KiB";
      }
      seen.push_back(kind);
      if (::testing::Test::HasFailure()) break;
    }
    if (!::testing::Test::HasFailure() && last_not_started != 0) {
      table << "  and in steps of " << FINE_STEP / KIB << " KiB:\n";
      last_row.clear();
      for (rlim_t limit = last_not_started; limit <= last_not_started + FINE_SPAN; limit += FINE_STEP) {
        row(limit);
        if (::testing::Test::HasFailure()) break;
      }
    }
    std::printf("%s:\n%s", workload.name.c_str(), table.str().c_str());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), Kind::NOT_STARTED) << "the first limit let the program start";
    EXPECT_NE(std::find(seen.begin(), seen.end(), Kind::OUT_OF_MEMORY), seen.end())
        << "no limit made the run itself run out of memory";
    EXPECT_EQ(seen.back(), Kind::ENOUGH) << "no limit was enough";
  }

  fs::path work_;
};

std::string litchar(std::uint32_t id, char c, std::uint32_t next) {
  char line[80];
  std::snprintf(line, sizeof line, "LITCHAR  at: 0x%X,lchar = %c, next = 0x%X\n", id, c, next);
  return line;
}

// "a|bbb...": the long alternative is listed first, and every record, all of
// which hold an "a" and no "b", comes out once.
TEST_F(MemoryLimitTest, LongExpression) {
  constexpr std::size_t LENGTH = 120 * 1000;  // an argument holds at most 128 KiB
  std::string records;
  for (int i = 0; i < 30000; ++i) {
    records += 'a';
    records += std::to_string(100000 + i).substr(1);
    records += '\n';
  }
  write_file(work_ / "f", records);
  Workload workload{"a long expression", {"a|" + std::string(LENGTH, 'b'), "f"}, nullptr};
  // Listed with `tokens` b's: identifiers from 2, after the "a" of 0x1.
  const auto listing = [&](std::size_t tokens) {
    std::string out;
    for (std::uint32_t id = 2; id < tokens + 2; ++id) out += litchar(id, 'b', id == tokens + 1 ? 0 : id + 1);
    return out + "\n" + std::string(DASH_LINE) + litchar(1, 'a', 0) + "\n" + std::string(DASH_LINE) + records;
  };
  workload.shortened = [&](const std::string& out) {
    std::size_t tokens = 0;
    for (const std::string& line : lines_of(out)) {
      if (!line.starts_with("LITCHAR  ") || line.find(",lchar = b,") == std::string::npos) break;
      ++tokens;
    }
    return listing(tokens);
  };
  const std::string full = listing(LENGTH);
  const Outcome unlimited = run_limited(work_, workload.args, 0);
  ASSERT_TRUE(unlimited.out == full) << "the listing and the records differ from what this test expects";
  run_table(workload);
}

// 64 records of classes are loaded and the rest of the file is never read;
// each input record matches exactly one template.
TEST_F(MemoryLimitTest, LargePatternFile) {
  std::string patterns;
  std::string records;
  for (int i = 0; i < 64 * 400; ++i) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "r%02d", i % 64);
    std::string pattern = tag;
    for (int k = 0; k < 24; ++k) pattern += "[0-9]";
    patterns += pattern + "\n";
    char digits[32];
    std::snprintf(digits, sizeof digits, "%024d", i);
    if (i < 64 * 300) records += std::string(tag) + digits + "\n";
  }
  write_file(work_ / "patterns", patterns);
  write_file(work_ / "f", records);
  const Workload workload{"a large pattern file", {"-f", "patterns", "f"}, nullptr};
  const Outcome unlimited = run_limited(work_, workload.args, 0);
  ASSERT_TRUE(unlimited.out.ends_with(std::string(DASH_LINE) + records)) << "not every record came out once";
  run_table(workload);
}

}  // namespace
}  // namespace trawl::e2e
#endif
