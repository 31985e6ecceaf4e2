// TRAWL_VECTORS with the built program: every value, the levels this
// processor lacks and names of none among them, writes what the best level
// writes, byte for byte, with no message, on searches that reach each
// kernel (a literal, classes, a count, line numbers, a set of templates,
// folding) over lines with CR LF, zero bytes, a line longer than a record
// and 0x1A, on one thread and on several. TRAWL_READ likewise: the files
// mapped write what the files read write, and a value of neither is
// reported once and ignored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/byte_diff.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace trawl::e2e {
namespace {

std::string input() {
  std::string text;
  for (int i = 0; i < 400; ++i) {
    text += "line " + std::to_string(i) + (i % 7 == 0 ? " the quokka a1b\r\n" : " nothing here\n");
    if (i % 50 == 0) text += std::string(300, 'x') + "quokka" + std::string(3, '\0') + "quokka\n";
  }
  text += "\x1A" "quokka after the end\n";
  return text;
}

TEST(VectorsEnvTest, EveryValueWritesWhatTheBestWrites) {
  testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_FALSE(dir.write("input", input()).empty());
  const std::vector<std::vector<std::string>> searches = {
      {"quokka", "input"}, {"[a-z][0-9][a-z]", "input"}, {"-c", "the", "input"},
      {"-n", "x*quokka", "input"}, {"-y", "QUOKKA|nothing", "input"}, {"-c", "^li.*a", "input"},
  };
  for (const char* threads : {"1", "4"}) {
    for (const auto& args : searches) {
      const auto run = [&](const std::string& vectors) {
        testing::Command command{.argv = {TRAWL_BINARY}, .dir = dir.path()};
        command.argv.insert(command.argv.end(), args.begin(), args.end());
        command.env = {"TRAWL_VECTORS=" + vectors, std::string("TRAWL_THREADS=") + threads};
        return testing::run(command);
      };
      const testing::Finished best = run("");
      ASSERT_TRUE(best.trouble.empty()) << best.trouble;
      ASSERT_EQ(best.status, 0) << args[0];
      for (const char* vectors : {"scalar", "sse2", "avx2", "avx512", "neon", "SSE2", "mmx"}) {
        const testing::Finished got = run(vectors);
        const std::string context = std::string("TRAWL_VECTORS=") + vectors + ", " + threads + " threads, " + args[0];
        EXPECT_EQ(got.status, best.status) << context;
        EXPECT_EQ(got.out, best.out) << context;
        EXPECT_EQ(got.err, best.err) << context;
      }
    }
  }
}

TEST(VectorsEnvTest, MappedFilesWriteWhatReadFilesWrite) {
  testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_FALSE(dir.write("input", input()).empty());
  const std::vector<std::vector<std::string>> searches = {
      {"quokka", "input", "input"}, {"-c", "the", "input"}, {"-n", "x*quokka", "input"},
      {"-y", "QUOKKA|nothing", "input"}, {"-v", "-n", "line", "input"}, {"-c", ".", "input"},
  };
  for (const char* threads : {"1", "4"}) {
    for (const auto& args : searches) {
      const auto run = [&](const std::string& read) {
        testing::Command command{.argv = {TRAWL_BINARY}, .dir = dir.path()};
        command.argv.insert(command.argv.end(), args.begin(), args.end());
        command.env = {"TRAWL_READ=" + read, std::string("TRAWL_THREADS=") + threads};
        return testing::run(command);
      };
      const testing::Finished read = run("read");
      ASSERT_TRUE(read.trouble.empty()) << read.trouble;
      for (const char* value : {"map", "", "mmap"}) {
        const testing::Finished got = run(value);
        const std::string context = std::string("TRAWL_READ=") + value + ", " + threads + " threads, " + args[0];
        EXPECT_EQ(got.status, read.status) << context;
        EXPECT_EQ(got.out, read.out) << context;
        // The message, once, and otherwise what the read wrote.
        std::string err = got.err;
        const std::string message = "TRAWL_READ=\"mmap\" is not map or read: ignored";
        const std::size_t at = err.find(message);
        EXPECT_EQ(at != std::string::npos, std::string(value) == "mmap") << context << ": " << err;
        if (at != std::string::npos) {
          const std::size_t end = err.find('\n', at);
          err.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        }
        EXPECT_EQ(err, read.err) << context;
      }
    }
  }
}

}  // namespace
}  // namespace trawl::e2e
