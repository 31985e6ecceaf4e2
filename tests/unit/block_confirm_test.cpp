// Where the block search takes an engine's candidate for the answer and
// where it must not: a table of the cases where taking it could go wrong
// (lines either side of a record's length, a CR before the LF, a literal
// that holds a CR, zero bytes, 0x1A in a named line, several templates with duplicates and one
// inside another, anchors, a template that is more than its factor, folding)
// under each option word that takes another road (-c, -n, -l, -v, -y and
// their mixes), each run along every search path, at every vector level
// this machine has, against the per-record loop; and inputs whose dense and sparse stretches make the engine and the
// per-record loop take turns, and back; runs of adjacent named lines, and
// named lines with lines of every length between them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/path_diff.h"
#include "testing/temp_dir.h"

namespace trawl::testing {
namespace {

using namespace std::string_literals;

struct Case {
  const char* what;
  std::string expression;
  std::string input;
};

const std::vector<std::string> WORDS = {"-e", "-c", "-n", "-l", "-cl", "-v", "-vc", "-y", "-yn", "-yc", "-vl"};

// Every case runs under every STRIDE-th word, the first of them moving on
// by one from case to case, so that each case and each word still meet
// along every path (tests/CMakeLists.txt sets it; TRAWL_SWEEP_STRIDE in the
// environment overrides it).
std::size_t stride() {
  if (const char* text = std::getenv("TRAWL_SWEEP_STRIDE")) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > 0) return static_cast<std::size_t>(value);
  }
  return TRAWL_SWEEP_STRIDE;
}

bool taken(std::size_t case_number, std::size_t word_number) {
  return (case_number + word_number) % stride() == 0;
}

std::string line_of(std::size_t characters, const std::string& tail) {
  return std::string(characters - tail.size(), 'x') + tail;
}

std::vector<Case> cases() {
  std::vector<Case> table = {
      {"short lines, one literal", "at", "at\nxatx\nxx\n\nat\n"},
      {"the literal twice in a line", "at", "atat\nat at\n"},
      {"duplicates and one inside another", "at|at|a|tat", "at\nta\ntat\nxa\nnone\n"},
      {"a leading closure", "x*ab|cd", "ab\nxxab\ncd\nxx\n"},
      {"a CR before the LF, and CR CR LF", "a|b", "a\r\nb\r\r\nc\r\n\r\n"},
      {"a literal that holds a CR", "a\\r|b", "xa\r\nxa\rb\nxa\r\r\nb\r\n"},
      {"a literal that ends the line", "ab$|ab", "xab\nabx\nab\r\n"},
      {"an anchored literal", "^ab|b", "ab\nxab\nb\n"},
      {"a template more than its factor", "ab|a.b|c", "ab\naxb\nc\nacb\n"},
      {"zero bytes", "ab|b", "ab\0\n\0ab\nx\0b\nb\0ab\n"s},
      {"folding", "ab|AB|b", "ab\nAB\naB\nxb\n"},
      {"high bytes", "\xE1|a", "\xE1\n\xC1\na\n\xE1" "a\n"},
      {"no final line feed", "ab|b", "ab\nab"},
      {"a final CR", "ab|b", "ab\nab\r"},
      // The literal scan stops at 0x1A itself: a line that holds one after
      // its match ends the input, and under a count is not passed over.
      {"0x1A after the literal in its line", "ab", "xab\nab\x1A\nab\nab\n"},
      {"0x1A after the literal, several templates", "ab|b", "ab\x1A" "b\nab\n"},
      {"0x1A before the literal in its line", "ab", "x\x1A" "ab\nab\n"},
      {"0x1A alone on a line", "ab", "ab\n\x1A\nab\n"},
  };
  // Lines of 126, 127 and 128 characters, the LF counted, with the literal
  // last and first, with and without a CR before the LF: a line of 128 is
  // two records unless the CR is dropped.
  std::string lengths;
  for (std::size_t characters = 125; characters <= 130; ++characters) {
    lengths += line_of(characters, "at\n") + line_of(characters, "at\r\n") + "at" + line_of(characters - 2, "\n") +
               "at" + line_of(characters - 2, "\r\n");
  }
  // A zero byte, or 0x1A, at each offset of lines long enough to be looked
  // at 16 bytes a step, the literal before it: the text ends there.
  std::string zeros;
  for (std::size_t at = 2; at < 40; ++at) {
    std::string line = "at" + std::string(38, 'y') + "\n";
    line[at] = '\0';
    zeros += line + "at" + std::string(at, 'z') + "\n";
  }
  table.push_back({"a zero byte at each offset of a longer line", "at|y", zeros});
  for (const std::size_t at : {2, 15, 16, 17, 31, 32, 39}) {
    std::string line = "at" + std::string(38, 'y') + "\nat\n";
    line[at] = '\x1A';
    table.push_back({"0x1A in a longer line", "at", line});
  }
  // Named lines one after another, written as one run, broken by a line
  // not named, a CR dropped before the LF, and a line two templates name
  // (written twice).
  std::string runs;
  for (int i = 0; i < 120; ++i) runs += i % 11 == 0 ? "yy\n" : i % 13 == 0 ? "at\r\n" : i % 17 == 0 ? "tat at\n" : "at\n";
  table.push_back({"runs of adjacent named lines", "at", runs});
  table.push_back({"runs of adjacent named lines, two templates", "at|ta", runs});
  // Lines passed over between two named ones, from none to several windows
  // of 64 bytes, a long one among them (more than one record, with and
  // without a CR before its LF) just before the named line or further back.
  std::string gaps;
  for (const std::size_t length : {1, 63, 64, 65, 127, 128, 129, 300}) {
    gaps += "at\n" + std::string(length, 'y') + "\nat\n" + std::string(length, 'y') + "\r\nat\n";
    gaps += "yyyyyyyyyyyyyyyyyyyy\nyyyyyyyyyyyyyyyyyyyy\n";
    gaps += "xat\n" + std::string(length, 'y') + "\nyy\nyy\nat\n";
  }
  table.push_back({"lines of every length passed over between named ones", "at", gaps});
  // Any character alone, counted from the line feeds: bare lines (LF, CR
  // LF, CR CR LF), lines whose last record is their line feed alone, zero
  // bytes first in a line and later, a final line without a line feed.
  std::string bare = "\n\r\n\r\r\nx\n\n" + std::string(127, 'x') + "\n" + std::string(127, 'x') + "\r\n" +
                     std::string(126, 'x') + "\r\n" + std::string(254, 'x') + "\n\r\n";
  table.push_back({"any character, bare lines", ".", bare});
  table.push_back({"any character, bare lines and zero bytes", ".", bare + "\0x\nx\0\n\n" + bare});
  table.push_back({"any character, no final line feed", ".", bare + "x"});
  table.push_back({"any character, a final CR", ".", bare + "\r"});
  table.push_back({"lines either side of a record's length", "at|t|x", lengths});
  table.push_back({"lines either side of a record's length, one template", "at", lengths});
  return table;
}

TEST(BlockConfirmTest, TakenCandidatesWriteWhatRecordsWrite) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const WorkingDir inside(dir.path());
  ASSERT_TRUE(inside.ok());
  std::vector<SearchPath> files = file_paths();
  for (SearchPath& path : thread_paths()) files.push_back(std::move(path));
  std::vector<SearchPath> streams = stream_paths();
  for (const VectorLevel level : lower_vector_levels()) {
    for (SearchPath& path : at_level(file_paths(), level)) files.push_back(std::move(path));
    for (SearchPath& path : at_level(stream_paths(), level)) streams.push_back(std::move(path));
  }
  const std::vector<Case> table = cases();
  for (std::size_t n = 0; n < table.size(); ++n) {
    const Case& c = table[n];
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(dir.write("input", c.input).empty());
    ASSERT_FALSE(dir.write("other", "at\n" + c.input).empty());
    for (std::size_t w = 0; w < WORDS.size(); ++w) {
      if (!taken(n, w)) continue;
      EXPECT_EQ(compare_paths({WORDS[w], c.expression}, c.input, streams), "");
      EXPECT_EQ(compare_paths({WORDS[w], c.expression, "input", "other"}, "", files), "");
    }
  }
}

// Stretches where nearly every line is named, then stretches where none
// is, then dense again: judged at every stretch, the engine gives way to the
// per-record loop and takes the input back after its turn.
TEST(BlockConfirmTest, EngineAndRecordsTakeTurns) {
  std::string input;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 400; ++i) input += i % 7 == 0 ? "xx\n" : "at the ate\n";
    for (int i = 0; i < 400; ++i) input += i % 97 == 0 ? "an at\n" : "none here\n";
  }
  input += line_of(300, "at\n");
  std::vector<SearchPath> paths;
  for (const std::size_t span : {std::size_t{1}, std::size_t{64}, std::size_t{1000}}) {
    for (const std::size_t read : {std::size_t{7}, std::size_t{128}, std::size_t{4096}}) {
      SearchPath p{"judged every " + std::to_string(span) + " bytes, reads of " + std::to_string(read), {}, 5};
      p.tuning.threads = 1;
      p.tuning.read_block = read;
      p.tuning.density_span = span;
      paths.push_back(p);
    }
  }
  for (const VectorLevel level : lower_vector_levels()) {
    for (SearchPath& p : at_level(std::vector<SearchPath>(paths.begin(), paths.begin() + 3), level)) {
      paths.push_back(std::move(p));
    }
  }
  const std::vector<std::string> expressions = {"at", "at|the", "at|a.e", "e|t|x", "none"};
  for (std::size_t n = 0; n < expressions.size(); ++n) {
    for (std::size_t w = 0; w < WORDS.size(); ++w) {
      if (!taken(n, w)) continue;
      EXPECT_EQ(compare_paths({WORDS[w], expressions[n]}, input, paths), "");
    }
  }
}

}  // namespace
}  // namespace trawl::testing
