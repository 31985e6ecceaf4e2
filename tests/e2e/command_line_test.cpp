// The command line as a user types it. On Windows through cmd.exe, which
// hands the program the line as typed: the program cuts it, takes each
// argument in UTF-8, and expands the wildcards of file names itself (but
// not in quotes, nor the option word or the expression). On POSIX the same
// arguments come as the shell leaves them, and the program expands
// nothing. Names past MAX_PATH open on both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/byte_diff.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/text_mode.h"

namespace trawl::e2e {
namespace {

#if defined(_WIN32)
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

// What follows the listing (all of it when there is none), and what
// follows the banner.
std::string after_listing(const std::string& out) {
  const std::string rule = testing::as_written(std::string(50, '-') + "\n");
  const auto at = out.find(rule);
  return at == std::string::npos ? out : out.substr(at + rule.size());
}

std::string after_banner(const std::string& err) {
  const auto end = err.find('\n');
  return end == std::string::npos ? std::string() : err.substr(end + 1);
}

struct Word {
  std::string text;
  bool quoted = false;  // typed inside double quotes
};

// The words as typed at cmd.exe, or as a POSIX shell hands them over.
testing::Command typed(const std::string& dir, const std::vector<Word>& words) {
  testing::Command command{.dir = dir};
#if defined(_WIN32)
  const char* shell = std::getenv("ComSpec");
  command.argv = {shell != nullptr ? shell : "C:\\windows\\system32\\cmd.exe"};
  command.line = "/c trawl";
  for (const Word& word : words) command.line += word.quoted ? " \"" + word.text + "\"" : " " + word.text;
#else
  command.argv = {TRAWL_BINARY};
  for (const Word& word : words) command.argv.push_back(word.text);
#endif
  return command;
}

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_FALSE(dir_.make_dir("sub").empty());
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"b.txt", "x1\n"}, {"A.txt", "x\nx\n"}, {"c.TXT", "x\n"}, {"\xC3\xA9.txt", "caf\xC3\xA9\nx\n"},
             {"a.log", "x\n"}, {"sub/e.txt", "x\n"}}) {
      ASSERT_FALSE(dir_.write(name, text).empty()) << name;
    }
    // A directory that a wildcard matches is no file to search.
    ASSERT_FALSE(dir_.make_dir("d.txt").empty());
    // Where cmd.exe finds the program: the directory it runs in.
    if (WINDOWS) {
      std::error_code error;
      std::filesystem::copy_file(TRAWL_BINARY, std::filesystem::path(dir_.path()) / "trawl.exe", error);
      ASSERT_FALSE(error) << error.message();
    }
  }

  void expect_run(const std::vector<Word>& words, const std::string& out, const std::string& err, int status) {
    const testing::Finished finished = testing::run(typed(dir_.path(), words));
    ASSERT_EQ(finished.trouble, "");
    EXPECT_EQ(finished.status, status);
    const std::string want_out = testing::as_written(out);
    const std::string got_out = after_listing(finished.out);
    EXPECT_TRUE(got_out == want_out) << diff_texts(want_out, got_out);
    const std::string want_err = testing::as_written(err);
    const std::string got_err = after_banner(finished.err);
    EXPECT_TRUE(got_err == want_err) << diff_texts(want_err, got_err);
  }

  testing::TempDir dir_;
};

TEST_F(CommandLineTest, WildcardsInFileNamesExpandOnWindowsOnly) {
  const std::string all_txt =
      "A.txt       : 2\n"
      "b.txt       : 1\n"
      "c.TXT       : 1\n"
      "\xC3\xA9.txt      : 1\n";  // padded by bytes, as on every system
  struct Case {
    std::vector<Word> words;
    // Each where the program expands (Windows), then where it does not.
    std::string out[2];
    std::string err[2];
    int status[2];
  };
  const Case cases[] = {
      // In name order without case, directories left out.
      {{{"-c"}, {"x"}, {"*.txt"}}, {all_txt, ""}, {"", "Can't open *.txt\n"}, {0, 2}},
      {{{"-c"}, {"x"}, {"?.txt"}}, {all_txt, ""}, {"", "Can't open ?.txt\n"}, {0, 2}},
      // Quoted, kept as typed; matching nothing, the same.
      {{{"-c"}, {"x"}, {"*.txt", true}}, {"", ""}, {"Can't open *.txt\n", "Can't open *.txt\n"}, {2, 2}},
      {{{"-c"}, {"x"}, {"*.none"}, {"b.txt"}},
       {"b.txt       : 1\n", "b.txt       : 1\n"},
       {"Can't open *.none\n", "Can't open *.none\n"},
       {2, 2}},
      // The directory part as typed, before each name.
      {{{"-c"}, {"x"}, {"sub/*.txt"}, {"a.log"}},
       {"sub/e.txt   : 1\na.log       : 1\n", "a.log       : 1\n"},
       {"", "Can't open sub/*.txt\n"},
       {0, 2}},
      {{{"-c"}, {"x"}, {"sub\\*.txt"}, {"a.log"}},
       {"sub\\e.txt   : 1\na.log       : 1\n", "a.log       : 1\n"},
       {"", "Can't open sub\\*.txt\n"},
       {0, 2}},
      // The expression, even one that names files, and a pattern file's
      // name are not file names.
      {{{"-c"}, {"a*"}, {"b.txt"}}, {"1\n", "1\n"}, {"", ""}, {0, 0}},
      {{{"a*"}, {"*.log"}}, {"x\n", ""}, {"", "Can't open *.log\n"}, {0, 2}},
      {{{"-cf"}, {"?.log"}, {"b.txt"}}, {"", ""}, {"Can't open ?.log\n", "Can't open ?.log\n"}, {2, 2}},
      // Arguments in UTF-8, names too, written back as typed.
      {{{"-c"}, {"caf\xC3\xA9"}, {"\xC3\xA9.txt"}}, {"1\n", "1\n"}, {"", ""}, {0, 0}},
      {{{"-l"}, {"caf\xC3\xA9"}, {"*.txt"}}, {"\xC3\xA9.txt\n", ""}, {"", "Can't open *.txt\n"}, {0, 2}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const Word& word : c.words) shown += (word.quoted ? " \"" + word.text + "\"" : " " + word.text);
    SCOPED_TRACE(quote_bytes(shown, 80));
    const int at = WINDOWS ? 0 : 1;
    expect_run(c.words, c.out[at], c.err[at], c.status[at]);
  }
}

TEST_F(CommandLineTest, NamesPastMaxPathOpen) {
  // Five directories of 60 characters: over 300 with the name, relative or
  // absolute.
  std::string relative;
  for (int i = 0; i < 5; ++i) relative += std::string(59, static_cast<char>('p' + i)) + std::to_string(i) + "/";
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(dir_.path()) / relative, error);
  ASSERT_FALSE(error) << error.message();
  ASSERT_FALSE(dir_.write(relative + "long.txt", "x\nno\nx\n").empty());
  const std::string absolute = dir_.path() + "/" + relative + "long.txt";
  ASSERT_GT(relative.size() + 8, 300u);
  // A blank in the test's directory is quoted, which keeps it from
  // expanding too.
  const bool quote = absolute.find(' ') != std::string::npos;
  expect_run({{"-c"}, {"x"}, {relative + "long.txt"}}, "2\n", "", 0);
  expect_run({{"-c"}, {"x"}, {absolute, quote}}, "2\n", "", 0);
  if (WINDOWS) expect_run({{"-c"}, {"x"}, {relative + "*.txt"}, {"a.log"}},
                          relative + "long.txt: 2\na.log       : 1\n", "", 0);
}

}  // namespace
}  // namespace trawl::e2e
