// The built trawl binary against GNU grep, on the part of the two expression
// languages where they agree: literals, ".", "^" first, "$" last, classes
// with ranges and negation, and "*" after one of those. Lines are short
// printable text, each ending in a line feed (trawl's "$" is that line feed).
// Both programs run as separate processes on one random file, for many
// random expressions, in three modes: numbered lines, inverted numbered
// lines, and counts. The seed is fixed and printed on failure.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "front/messages.h"
#include "front/options.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

constexpr const char* GREP = "/usr/bin/grep";
constexpr std::size_t DASH_LINE_LENGTH = 50;

// Runs `argv` in the C locale with both outputs captured.
trawl::testing::Finished run_process(std::vector<std::string> argv) {
  trawl::testing::Command command{.argv = std::move(argv), .env = {"LC_ALL=C"}};
  command.out = trawl::testing::StreamTo::pipe();
  return trawl::testing::run(command);
}

// A selected line, as both programs write it under -n.
struct Line {
  long number;
  std::string text;
  bool operator==(const Line&) const = default;
};

// The first line where two selections part, or the empty text when they
// are the same.
std::string first_difference(const std::vector<Line>& trawl, const std::vector<Line>& grep) {
  const auto shown = [](const std::vector<Line>& lines, std::size_t i) {
    return i < lines.size() ? std::to_string(lines[i].number) + ":" + lines[i].text : std::string("(none)");
  };
  for (std::size_t i = 0; i < std::max(trawl.size(), grep.size()); ++i) {
    if (i >= trawl.size() || i >= grep.size() || !(trawl[i] == grep[i])) {
      return "selected line " + std::to_string(i + 1) + ": trawl " + shown(trawl, i) + ", grep " + shown(grep, i);
    }
  }
  return "";
}

// Parses "NUMBER:TEXT" lines; none when a line is not of that shape.
std::optional<std::vector<Line>> numbered_lines(std::string_view out) {
  std::vector<Line> lines;
  while (!out.empty()) {
    const std::size_t end = out.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = out.substr(0, end);
    out.remove_prefix(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    long number = 0;
    for (const char c : line.substr(0, colon)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    lines.push_back({number, std::string(line.substr(colon + 1))});
  }
  return lines;
}

// What trawl writes after the listing of its single template, which ends
// with the first line of dashes; none when there is no such line.
std::optional<std::string> after_listing(const std::string& out) {
  const std::string dashes = std::string(DASH_LINE_LENGTH, '-') + "\n";
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = out.find(dashes, at);
    if (found == std::string::npos) return std::nullopt;
    if (found == 0 || out[found - 1] == '\n') return out.substr(found + dashes.size());
    at = found + 1;
  }
}

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : random_(seed) {}

  // Short printable lines, many of them from a few letters so that the
  // expressions find something; some empty.
  std::string file(std::size_t lines) {
    static constexpr std::string_view COMMON = "aabbcc01 ";
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
      const std::size_t length = below(4) == 0 ? below(100) : below(16);
      for (std::size_t j = 0; j < length; ++j) {
        text += below(10) < 7 ? COMMON[below(COMMON.size())] : static_cast<char>(' ' + below(95));
      }
      text += '\n';
    }
    return text;
  }

  std::string expression() {
    std::string text;
    if (below(5) == 0) text += '^';
    const std::size_t elements = below(10) == 0 ? 0 : 1 + below(5);
    bool open_negation = false;  // a bare negated class with no element after it
    for (std::size_t i = 0; i < elements; ++i) {
      const bool negated = below(6) == 0;
      text += negated ? negated_class() : atom();
      const bool repeated = below(3) == 0;
      if (repeated) text += '*';
      // trawl's negated class also takes the line feed that ends a record,
      // which grep never sees: a bare one with nothing but closures after it
      // would match there. A non-repeated element after it settles that.
      if (negated && !repeated) {
        open_negation = true;
      } else if (!repeated) {
        open_negation = false;
      }
    }
    if (open_negation) text += literal();
    if (text.empty() || below(5) == 0) text += '$';
    return text;
  }

 private:
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

  char literal() {
    static constexpr std::string_view LITERALS = "abcabc01xA";
    return LITERALS[below(LITERALS.size())];
  }

  std::string members() {
    // Ascending ranges only: grep rejects the others.
    static constexpr std::string_view RANGES[] = {"a-c", "b-c", "a-z", "x-z", "0-1", "0-9", "A-Z"};
    if (below(3) == 0) return std::string(RANGES[below(std::size(RANGES))]);
    std::string set;
    const std::size_t count = 1 + below(3);
    for (std::size_t i = 0; i < count; ++i) set += literal();
    return set;
  }

  std::string atom() {
    switch (below(4)) {
      case 0: return ".";
      case 1: {
        // Appended: g++ 12 at -O3 gives a false -Wrestrict inside libstdc++
        // for "[" + std::string.
        std::string text = "[";
        text += members();
        text += ']';
        return text;
      }
      default: return std::string(1, literal());
    }
  }

  std::string negated_class() { return "[^" + members() + "]"; }

  std::mt19937 random_;
};

TEST(DifferentialTest, SameLinesAsGrep) {
#if defined(_WIN32)
  GTEST_SKIP() << "GNU grep, the oracle, is a POSIX program, which a Windows process can't start";
#endif
  if (access(GREP, X_OK) != 0) GTEST_SKIP() << GREP << " is not there";
  ASSERT_EQ(access(TRAWL_BINARY, X_OK), 0) << TRAWL_BINARY << " is not built";

  constexpr std::uint32_t SEED = 1222;
  Generator generator(SEED);
  constexpr std::size_t LINES = 300;
  const trawl::testing::TempDir dir;
  const std::string file = dir.write("lines", generator.file(LINES));
  ASSERT_FALSE(file.empty()) << "can't write the input under " << dir.path();

  const char* const MODES[] = {"-n", "-vn", "-c"};
  int budget = 5;  // rounds still to run once something has failed
  std::size_t telling = 0;  // rounds that select some lines but not all
  constexpr int ROUNDS = 150;
  for (int round = 0; round < ROUNDS && budget > 0; ++round) {
    const std::string expression = generator.expression();
    const std::string mode = MODES[round % 3];
    SCOPED_TRACE("seed " + std::to_string(SEED) + " round " + std::to_string(round) + ": " + mode + " " +
                 expression);
    const auto grep = run_process({GREP, "-G", mode, "-e", expression, file});
    const auto trawl = run_process({TRAWL_BINARY, mode, expression, file});
    ASSERT_EQ(grep.trouble, "");
    ASSERT_EQ(trawl.trouble, "");
    ASSERT_FALSE(grep.hung || trawl.hung) << "killed, as hung";
    // Only the banner: anything else (a sanitizer's report, say) is a fault.
    EXPECT_EQ(trawl.err, trawl::BANNER);
    ASSERT_TRUE(grep.status == 0 || grep.status == 1) << "grep rejects the expression";
    EXPECT_EQ(trawl.status, grep.status);

    const auto searched = after_listing(trawl.out);
    ASSERT_TRUE(searched) << "no listing in\n" << trawl.out;
    std::size_t selected = 0;
    if (mode == "-c") {
      EXPECT_EQ(*searched, grep.out);
      selected = std::strtoul(grep.out.c_str(), nullptr, 10);
    } else {
      const auto trawl_lines = numbered_lines(*searched);
      const auto grep_lines = numbered_lines(grep.out);
      ASSERT_TRUE(trawl_lines && grep_lines) << "unexpected output:\n" << *searched;
      EXPECT_EQ(first_difference(*trawl_lines, *grep_lines), "");
      selected = grep_lines->size();
    }
    if (::testing::Test::HasFailure()) --budget;
    telling += selected > 0 && selected < LINES;
  }
  // Expressions that select every line or none say little about either.
  if (!::testing::Test::HasFailure()) {
    EXPECT_GT(telling, static_cast<std::size_t>(ROUNDS) / 2);
  }
}

}  // namespace
