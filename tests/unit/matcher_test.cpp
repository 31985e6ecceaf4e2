// The matcher: what it finds, checked three ways, on every matcher that takes
// each template (the literal, the bit-parallel, the backtracker)
// and on the one the search picks. A table of compiled expressions and
// records pins down each rule (start positions, the record's terminating
// zero, anchors, line feeds, closures, signed bytes); hand-built templates
// reach the tokens the compiler never makes; and the plain reference in
// testing/reference_matcher.h is compared with the memoised
// backtracker and with every matcher on every small expression and record and
// on random larger ones. A table of templates says which matchers take which,
// and which the search picks. The blow-up cases assert results only: that
// they finish at all is the point.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "match/record/matcher.h"
#include "pattern/compile.h"
#include "pattern/heap.h"
#include "pattern/template.h"
#include "testing/byte_diff.h"
#include "testing/in_process.h"
#include "testing/reference_matcher.h"
#include "testing/streams.h"
#include "testing/templates.h"

namespace trawl {
namespace {

using namespace std::string_literals;

constexpr std::size_t ROOM = TEMPLATE_ROOM;

// Every matcher that can be forced, and its name in failure messages.
constexpr MatcherKind MATCHERS[] = {MatcherKind::LITERAL, MatcherKind::BIT_PARALLEL, MatcherKind::BACKTRACK};
constexpr std::size_t MATCHER_COUNT = std::size(MATCHERS);

std::string matcher_name(MatcherKind kind) {
  switch (kind) {
    case MatcherKind::AUTO: return "the chosen matcher";
    case MatcherKind::LITERAL: return "the literal matcher";
    case MatcherKind::BIT_PARALLEL: return "the bit-parallel matcher";
    case MatcherKind::BACKTRACK: return "the backtracker";
  }
  return "?";
}

std::size_t matcher_index(MatcherKind kind) {
  return static_cast<std::size_t>(std::find(std::begin(MATCHERS), std::end(MATCHERS), kind) - std::begin(MATCHERS));
}

using e2e::quote_bytes;

std::string repeated(std::string_view piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// The templates of one expression, compiled as the loader does and released
// at the end of the test.
class Compiled {
 public:
  explicit Compiled(std::string_view expression, bool fold_case = false)
      : out_(out_text_, 0), err_(err_text_, 0) {
    std::string text(expression);
    CompileContext context{fold_case, heap_, out_, err_};
    const CompileResult result = compile_expression(text.data(), slots_, ROOM, context);
    count_ = result.stored;
    legal_ = result.legal;
  }
  ~Compiled() {
    for (std::size_t i = 0; i < count_; ++i) release_template(heap_, slots_[i]);
  }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;

  [[nodiscard]] bool legal() const { return legal_; }
  [[nodiscard]] std::span<Token* const> templates() const { return {slots_, count_}; }
  [[nodiscard]] std::size_t longest() const {
    std::size_t longest = 0;
    for (const Token* t : templates()) longest = std::max(longest, template_length(t));
    return longest;
  }

  // Does any template match? Asked of the backtracker, and of a matcher for
  // every template: none when that matcher does not take one of them.
  [[nodiscard]] bool matches(std::string_view record, MatchScratch& scratch) const {
    bool found = false;
    for (const Token* t : templates()) found = match_line(record, t, scratch) || found;
    return found;
  }
  [[nodiscard]] std::optional<bool> matcher_matches(std::string_view record, MatchScratch& scratch,
                                                    MatcherKind kind = MatcherKind::AUTO) const {
    bool found = false;
    for (const Token* t : templates()) {
      const auto matcher = LineMatcher::build(t, kind);
      if (!matcher) return std::nullopt;
      found = matcher->match(record, scratch) || found;
    }
    return found;
  }
  [[nodiscard]] bool reference_matches(std::string_view record) const {
    bool found = false;
    for (const Token* t : templates()) found = testing::reference_match_line(record, t).found || found;
    return found;
  }

 private:
  Heap heap_;
  StringOutput out_text_;
  StringOutput err_text_;
  Output out_;
  Output err_;
  Token* slots_[ROOM] = {};
  std::size_t count_ = 0;
  bool legal_ = false;
};

struct Case {
  const char* expression;  // as typed: each backslash is one byte
  std::string_view record;
  bool found;
  bool fold_case = false;
};

// Records are string_view literals so that a record may end without a line
// feed, or be empty.
const Case CASES[] = {
    // Every start position is tried, the final line feed included.
    {"abc", "xxabcxx\n", true},
    {"ab", "aab\n", true},
    {"b", "ab", true},
    {"\\n", "a\n", true},
    {"\\n", "a", false},
    {"^abc", "abc\n", true},
    {"^abc", "xabc\n", false},
    {"^b", "ab\n", false},
    // "$" is a line feed at the position, never the end of the record.
    {"abc$", "xabc\n", true},
    {"abc$", "xabc", false},
    {"$", "a\n", true},
    {"$", "\n", true},
    {"$", "a", false},
    {"a$", "a\nb", true},
    {"^a*$", "aaa\n", true},
    {"^a*$", "aab\n", false},
    {"^a*$", "\n", true},
    {"^.*$", "abc", false},
    // "." never takes a line feed; a negated class does.
    {".", "\n", false},
    {"^$", "\n", true},
    {"^", "\n", true},
    {"a.", "xa\n", false},
    {"a.*b", "a\nb", false},
    {"[^a]", "a\n", true},
    {"[^a]", "a", false},
    {"a[^b]", "xa\n", true},
    {"a[^x]*b", "a\nb", true},
    {"^[^a]*$", "bcd\n", true},
    {"^[^a]*$", "bad\n", false},
    // Closures: zero repetitions, backing off from the longest.
    {"a*b", "b\n", true},
    {"a*b", "aaab\n", true},
    {"xa*y", "xy\n", true},
    {"a*", "b", true},
    {"ab*", "a", true},
    {"ab*c", "abbbc\n", true},
    {"ab*c", "abbxc\n", false},
    {"x.*y", "xy\n", true},
    {"x.*y", "x123y\n", true},
    {"x.*y", "xay_y\n", true},
    {"x.*y", "yx_\n", false},
    {"a*a*a*a*b", "aaab\n", true},
    {"^[ab]*$", "abba\n", true},
    {"^[ab]*$", "abca\n", false},
    {"[ab]*c", "xbabac", true},
    // Escaped metacharacters are plain characters.
    {"a\\.c", "abc\n", false},
    {"a\\.c", "a.c\n", true},
    {"a\\*", "a*\n", true},
    {"a\\*", "aa\n", false},
    // Case matters; folding changes the template only, never the record.
    {"[a-c]", "B\n", false},
    {"A", "a\n", false},
    {"a", "A\n", false},
    {"[a-c]", "B\n", true, true},
    {"a", "A\n", true, true},
    {"a", "a\n", false, true},
    // Bytes compare as signed values; a class looks at the low seven bits.
    {"\xE1", "\xE1\n", true},
    {"\xE1", "a\n", false},
    {"[\xE1]", "a\n", true},
    {"[a]", "\xE1\n", true},
    {"[^a]$", "\xE1\n", false},
    {"[^a]$", "b\n", true},
    // An empty record matches nothing, anchors and empty closures included.
    {"^", "", false},
    {"$", "", false},
    {"^$", "", false},
    {"a*", "", false},
    {".*", "", false},
    {"[^a]", "", false},
    {"^a*$", "", false},
    // Each alternative is its own template.
    {"q|b$", "ab\n", true},
    {"q|b$", "ab", false},
};

TEST(MatcherTest, Table) {
  std::array<std::size_t, MATCHER_COUNT> taken{};
  for (const Case& c : CASES) {
    SCOPED_TRACE("expression " + quote_bytes(c.expression) + " record " + quote_bytes(c.record) +
                 (c.fold_case ? " folded" : ""));
    const Compiled compiled(c.expression, c.fold_case);
    ASSERT_TRUE(compiled.legal());
    MatchScratch scratch(compiled.longest());
    EXPECT_EQ(compiled.matches(c.record, scratch), c.found);
    EXPECT_EQ(compiled.matcher_matches(c.record, scratch), c.found);
    EXPECT_EQ(compiled.reference_matches(c.record), c.found);
    for (const MatcherKind kind : MATCHERS) {
      const auto found = compiled.matcher_matches(c.record, scratch, kind);
      if (!found) continue;
      ++taken[matcher_index(kind)];
      EXPECT_EQ(*found, c.found) << matcher_name(kind);
    }
    EXPECT_EQ(scratch.take_impossible(), 0u);
  }
  // Each matcher must have met a good share of the table.
  for (const MatcherKind kind : MATCHERS) EXPECT_GT(taken[matcher_index(kind)], 20u) << matcher_name(kind);
}

// A template made by hand, for tokens the compiler never makes.
std::vector<Token> chain(std::initializer_list<TokenType> types) {
  std::vector<Token> tokens;
  for (const TokenType type : types) tokens.push_back(Token{type, 'a', nullptr, nullptr, 0, 0});
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    tokens[i].ordinal = static_cast<std::uint32_t>(i);
    tokens[i].id = static_cast<std::uint32_t>(i + 1);
    if (i + 1 < tokens.size()) tokens[i].next = &tokens[i + 1];
  }
  return tokens;
}

TEST(MatcherTest, TokensWithoutARuleFailAndAreCounted) {
  using T = TokenType;
  const auto UNKNOWN = static_cast<TokenType>('Q');
  struct HandCase {
    const char* what;
    std::vector<Token> tokens;
    std::string_view record;
    bool found;
    std::uint64_t impossible;  // once per try, never at the terminating zero
  };
  const HandCase cases[] = {
      {"escape at every start", chain({T::ESCAPE}), "ab\n", false, 3},
      {"escape, no line feed", chain({T::ESCAPE}), "ab", false, 2},
      {"escape, empty record", chain({T::ESCAPE}), "", false, 0},
      {"cclend after a", chain({T::LITCHAR, T::CCLEND}), "aab\n", false, 2},
      {"bol then escape", chain({T::BOL, T::ESCAPE}), "ab\n", false, 1},
      {"closure with no next", chain({T::LITCHAR, T::CLOSURE}), "a\n", false, 1},
      {"closure with no next at the end", chain({T::LITCHAR, T::CLOSURE}), "a", false, 0},
      {"unknown code", chain({UNKNOWN}), "x\n", false, 2},
      // More characters than the record holds: still tried at every start.
      {"escape before four characters", chain({T::ESCAPE, T::LITCHAR, T::LITCHAR, T::LITCHAR, T::LITCHAR}), "ab\n",
       false, 3},
      // A closure as operand is tried, reported, and repeats zero times.
      {"closure of a closure", chain({T::CLOSURE, T::CLOSURE, T::LITCHAR}), "ba\n", true, 2},
  };
  MatchScratch scratch;
  for (const HandCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " on " + quote_bytes(c.record));
    EXPECT_EQ(match_line(c.record, c.tokens.data(), scratch), c.found);
    EXPECT_EQ(scratch.take_impossible(), c.impossible);
    EXPECT_EQ(scratch.take_impossible(), 0u) << "taking the count resets it";
    // No length bound may keep a record from meeting the token it reports.
    for (const MatcherKind kind : {MatcherKind::AUTO, MatcherKind::BACKTRACK}) {
      const auto matcher = LineMatcher::build(c.tokens.data(), kind);
      ASSERT_TRUE(matcher.has_value());
      EXPECT_EQ(matcher->match(c.record, scratch), c.found) << matcher_name(kind);
      EXPECT_EQ(scratch.take_impossible(), c.impossible) << matcher_name(kind);
    }
    const auto reference = testing::reference_match_line(c.record, c.tokens.data());
    EXPECT_EQ(reference.found, c.found);
    EXPECT_EQ(reference.impossible, c.impossible);
  }
}

// Which matchers take which templates, and which one the search picks: the
// literal matcher whenever it can, else the bit-parallel one where it can,
// else the backtracker, which takes everything.
TEST(MatcherTest, MatchersTakeTheTemplatesOfTheirShape) {
  using T = TokenType;
  const std::string many_closures = "x" + repeated(".*", BIT_PARALLEL_ELEMENTS - 1);
  struct ShapeCase {
    std::string expression;
    bool literal;
    bool bit_parallel;
    MatcherKind chosen;
  };
  const ShapeCase cases[] = {
      {"abc", true, true, MatcherKind::LITERAL},
      {"^abc$", true, true, MatcherKind::LITERAL},
      {"^", true, false, MatcherKind::LITERAL},  // an empty string; no element to follow
      {"$", true, true, MatcherKind::LITERAL},
      {"a*", true, true, MatcherKind::LITERAL},
      {"a*[^b]*c", true, true, MatcherKind::LITERAL},  // leading closures match nothing
      {"ab*c", false, true, MatcherKind::BIT_PARALLEL},
      {"^a*b", false, true, MatcherKind::BIT_PARALLEL},
      {"abc*", false, true, MatcherKind::BIT_PARALLEL},
      {"a.c", false, true, MatcherKind::BIT_PARALLEL},  // no closure: each byte once all the same
      {"[ab]x$", false, true, MatcherKind::BIT_PARALLEL},
      {repeated("a", LiteralMatcher::ROOM), true, true, MatcherKind::LITERAL},
      {repeated("a", LiteralMatcher::ROOM + 1), false, true, MatcherKind::BIT_PARALLEL},
      {many_closures, false, true, MatcherKind::BIT_PARALLEL},
      {many_closures + "y", false, false, MatcherKind::BACKTRACK},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(quote_bytes(c.expression.substr(0, 20)) + " (" + std::to_string(c.expression.size()) + " bytes)");
    const Compiled compiled(c.expression);
    ASSERT_TRUE(compiled.legal());
    const Token* tmpl = compiled.templates()[0];
    EXPECT_EQ(LineMatcher::build(tmpl, MatcherKind::LITERAL).has_value(), c.literal);
    EXPECT_EQ(LineMatcher::build(tmpl, MatcherKind::BIT_PARALLEL).has_value(), c.bit_parallel);
    EXPECT_TRUE(LineMatcher::build(tmpl, MatcherKind::BACKTRACK).has_value());
    EXPECT_EQ(LineMatcher(tmpl).kind(), c.chosen);
    EXPECT_EQ(LineMatcher::build(tmpl, MatcherKind::AUTO)->kind(), c.chosen);
    EXPECT_EQ(LineMatcher(tmpl).fast(), c.chosen != MatcherKind::BACKTRACK);
  }

  // Templates the compiler never makes: only the backtracker takes them, so
  // that it meets (and counts) every token of no rule.
  struct HandShape {
    const char* what;
    std::vector<Token> tokens;
  };
  const HandShape hand_made[] = {
      {"an escape", chain({T::ESCAPE})},
      {"a closure with no operand", chain({T::LITCHAR, T::CLOSURE})},
      {"a closure of a closure", chain({T::CLOSURE, T::CLOSURE, T::LITCHAR})},
      {"a closure of a BOL", chain({T::CLOSURE, T::BOL, T::LITCHAR})},
      {"a BOL inside", chain({T::LITCHAR, T::BOL, T::LITCHAR})},
      {"an EOL inside", chain({T::LITCHAR, T::EOL, T::LITCHAR})},
      {"no token at all", {}},
  };
  for (const HandShape& c : hand_made) {
    SCOPED_TRACE(c.what);
    const Token* tmpl = c.tokens.empty() ? nullptr : c.tokens.data();
    EXPECT_FALSE(LineMatcher::build(tmpl, MatcherKind::LITERAL).has_value());
    EXPECT_FALSE(LineMatcher::build(tmpl, MatcherKind::BIT_PARALLEL).has_value());
    EXPECT_EQ(LineMatcher(tmpl).kind(), MatcherKind::BACKTRACK);
  }
}

// Every string of exactly `length` symbols over `alphabet`.
std::vector<std::string> strings_of(const std::vector<std::string>& alphabet, std::size_t length) {
  std::vector<std::string> strings{""};
  for (std::size_t i = 0; i < length; ++i) {
    std::vector<std::string> longer;
    for (const std::string& head : strings) {
      for (const std::string& symbol : alphabet) longer.push_back(head + symbol);
    }
    strings = std::move(longer);
  }
  return strings;
}

// Every string of at most `longest` symbols over `alphabet`, the empty one
// included.
std::vector<std::string> strings_up_to(const std::vector<std::string>& alphabet, std::size_t longest) {
  std::vector<std::string> strings;
  for (std::size_t length = 0; length <= longest; ++length) {
    const auto these = strings_of(alphabet, length);
    strings.insert(strings.end(), these.begin(), these.end());
  }
  return strings;
}

// How many templates each matcher took in a comparison, so that it can show
// it has tested every matcher.
using Taken = std::array<std::size_t, MATCHER_COUNT>;

// Compares the backtracker, and every matcher that takes the template, with
// the reference on many records; gives false once `budget` mismatches have
// been reported.
bool compare_on(const Token* tmpl, std::string_view expression, const std::vector<std::string>& records,
                MatchScratch& scratch, int& budget, Taken& taken, std::string_view context = {}) {
  std::vector<std::pair<MatcherKind, LineMatcher>> matchers;
  for (const MatcherKind kind : MATCHERS) {
    if (auto matcher = LineMatcher::build(tmpl, kind)) {
      matchers.emplace_back(kind, std::move(*matcher));
      ++taken[matcher_index(kind)];
    }
  }
  for (const std::string& record : records) {
    const bool reference = testing::reference_match_line(record, tmpl).found;
    const bool backtracker = match_line(record, tmpl, scratch);
    if (backtracker != reference) {
      ADD_FAILURE() << context << "template " << quote_bytes(expression) << " record " << quote_bytes(record)
                    << ": reference says " << reference << ", match_line " << backtracker;
      if (--budget == 0) return false;
    }
    for (const auto& [kind, matcher] : matchers) {
      const bool found = matcher.match(record, scratch);
      if (found == reference) continue;
      ADD_FAILURE() << context << "template " << quote_bytes(expression) << " record " << quote_bytes(record)
                    << ": reference says " << reference << ", " << matcher_name(kind) << " " << found;
      if (--budget == 0) return false;
    }
  }
  return true;
}

// The expressions the sweep of small cases takes: every STRIDE-th
// (tests/CMakeLists.txt sets it; TRAWL_SWEEP_STRIDE in the environment
// overrides it).
std::size_t sweep_stride() {
  if (const char* text = std::getenv("TRAWL_SWEEP_STRIDE")) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > 0) return static_cast<std::size_t>(value);
  }
  return TRAWL_SWEEP_STRIDE;
}

TEST(MatcherTest, AgreesWithReferenceOnEverySmallCase) {
  const std::vector<std::string> symbols{"a", "b", ".", "*", "^", "$", "[ab]", "[^a]", "|"};
  const std::vector<std::string> long_records = strings_up_to({"a", "b", "\n"}, 6);
  const std::vector<std::string> short_records = strings_up_to({"a", "b", "\n"}, 5);

  // One scratch for everything, grown on demand: what a call leaves in it
  // must not change the next one's answer.
  MatchScratch scratch;
  std::set<std::string> compared;  // alternatives met before, in other expressions
  std::size_t legal = 0;
  Taken taken{};
  int budget = 10;
  const std::size_t every = sweep_stride();
  std::size_t number = 0;
  for (std::size_t length = 1; length <= 5; ++length) {
    // The longest expressions meet the shorter records only, to keep the
    // sanitizer build quick.
    const auto& records = length <= 4 ? long_records : short_records;
    for (const std::string& expression : strings_of(symbols, length)) {
      if (number++ % every != 0) continue;
      const Compiled compiled(expression);
      if (!compiled.legal()) continue;
      ++legal;
      // Alternatives are split at every raw "|"; none of these classes holds one.
      std::size_t from = 0;
      for (const Token* tmpl : compiled.templates()) {
        const std::size_t bar = expression.find('|', from);
        const std::string alternative = expression.substr(from, bar - from);
        from = bar == std::string::npos ? bar : bar + 1;
        if (!compared.insert(alternative).second) continue;
        if (!compare_on(tmpl, alternative, records, scratch, budget, taken)) return;
      }
      EXPECT_EQ(scratch.take_impossible(), 0u) << quote_bytes(expression);
    }
  }
  // The alphabet must leave enough legal expressions to mean something.
  EXPECT_GT(legal * every, 10000u);
  EXPECT_GT(taken[matcher_index(MatcherKind::LITERAL)] * every, 100u);
  EXPECT_GT(taken[matcher_index(MatcherKind::BIT_PARALLEL)] * every, 1000u);
}

TEST(MatcherTest, AgreesWithReferenceOnRandomCases) {
  constexpr std::uint32_t SEED = 20261222;
  std::mt19937 random(SEED);
  const auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // Elements of legal expressions, so that few rounds are wasted.
  const std::vector<std::string> atoms{"a", "b", "c", ".", "[ab]", "[^a]", "[a-c]", "[^\\n]", "\\n", "\xE1", "[^b]"};
  const std::string bytes = "aaabbbccc\n\xE1" "A";
  int budget = 10;
  std::size_t pairs = 0;
  Taken taken{};
  MatchScratch scratch;
  for (int round = 0; round < 1000; ++round) {
    std::string expression;
    const std::size_t alternatives = below(5) == 0 ? 2 : 1;
    for (std::size_t a = 0; a < alternatives; ++a) {
      if (a > 0) expression += "|";
      if (below(4) == 0) expression += "^";
      const std::size_t elements = 1 + below(8);
      for (std::size_t i = 0; i < elements; ++i) {
        expression += atoms[below(atoms.size())];
        if (below(3) == 0) expression += "*";
      }
      if (below(4) == 0) expression += "$";
    }
    const Compiled compiled(expression);
    if (!compiled.legal()) continue;
    // The reference backs off every closure at every start: its work grows
    // with the record length to the power of the closures, so keep the
    // records short where there are several.
    std::size_t closures = 0;
    for (const Token* tmpl : compiled.templates()) {
      std::size_t here = 0;
      for (const Token* t = tmpl; t != nullptr; t = t->next) here += t->type == TokenType::CLOSURE;
      closures = std::max(closures, here);
    }
    if (closures > 3) continue;
    const std::size_t longest_record = closures >= 2 ? 32 : 127;
    std::vector<std::string> records;
    for (int r = 0; r < 20; ++r) {
      std::string record;
      const std::size_t size = below(longest_record + 1);
      for (std::size_t i = 0; i < size; ++i) record += bytes[below(bytes.size())];
      if (below(2) == 0 && !record.empty()) record.back() = '\n';
      records.push_back(record);
    }
    const std::string context = "seed " + std::to_string(SEED) + " round " + std::to_string(round) + ": ";
    for (const Token* tmpl : compiled.templates()) {
      if (!compare_on(tmpl, expression, records, scratch, budget, taken, context)) return;
      pairs += records.size();
    }
  }
  EXPECT_GT(pairs, 10000u) << "the generator gives too few usable expressions";
  EXPECT_GT(taken[matcher_index(MatcherKind::LITERAL)], 20u);
  EXPECT_GT(taken[matcher_index(MatcherKind::BIT_PARALLEL)], 100u);
}

// Expressions that make a plain backtracker try every way of sharing a
// record among many closures. Only the results are asserted.
TEST(MatcherTest, ManyClosuresOnLongRecordsFinish) {
  const std::string as = repeated("a", 127);
  const std::string as_lf = repeated("a", 126) + "\n";
  const std::string abs = repeated("ab", 63) + "a";
  struct Blowup {
    std::string expression;
    std::string record;
    bool found;
  };
  const Blowup blowups[] = {
      {repeated("a*", 40) + "b", as, false},
      {repeated("a*", 40) + "b", as_lf, false},
      {repeated("a*", 40) + "b", repeated("a", 126) + "b", true},
      {repeated(".*", 40) + "b", as_lf, false},
      {repeated("[ab]*", 40) + "c", abs, false},
      {repeated("[^b]*", 40) + "b", as_lf, false},
      {"^" + repeated("a*", 40) + "$", repeated("a", 126) + "x", false},
      {"^" + repeated("a*", 40) + "$", as_lf, true},
      // More elements than one word of the bit-parallel matcher's state.
      {repeated("[^b]*", 64) + "b", as_lf, false},
      {repeated(".*", 64) + "a$", as_lf, true},
      // Far more closures than any stack of calls could take.
      {"x" + repeated(".*", 3000) + "y", "x" + repeated("a", 20) + "y\n", true},
      {"x" + repeated(".*", 3000) + "y", "x" + repeated("a", 20) + "z\n", false},
  };
  for (const Blowup& b : blowups) {
    SCOPED_TRACE(b.expression.substr(0, 12) + "... (" + std::to_string(b.expression.size()) + " bytes)");
    const Compiled compiled(b.expression);
    ASSERT_TRUE(compiled.legal());
    MatchScratch scratch(compiled.longest());
    EXPECT_EQ(compiled.matches(b.record, scratch), b.found);
    EXPECT_EQ(compiled.matcher_matches(b.record, scratch), b.found);
    for (const MatcherKind kind : MATCHERS) {
      const auto found = compiled.matcher_matches(b.record, scratch, kind);
      if (found) {
        EXPECT_EQ(*found, b.found) << matcher_name(kind);
      }
    }
  }
}

// A full list of such templates through the whole search loop, half of them
// too long for one word of live bits: no record of a's matches any of them,
// and a record ending in "b" matches all of them.
TEST(MatcherTest, FullListOfClosureTemplatesFinishes) {
  std::string expression;
  for (std::size_t i = 0; i < ROOM; ++i) {
    if (i > 0) expression += "|";
    expression += repeated("a*", i % 2 == 0 ? 20 : 64) + "b";
  }
  const std::string dashes(testing::DASH_LINE);
  const std::string as_lf = repeated("a", 126) + "\n";

  const auto none = testing::run_trawl({"-c", expression}, as_lf);
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.out.ends_with(dashes + "0\n")) << none.out.substr(none.out.size() - 60);

  const auto all = testing::run_trawl({"-c", expression}, repeated("a", 125) + "b\n");
  EXPECT_EQ(all.status, 0);
  EXPECT_TRUE(all.out.ends_with(dashes + std::to_string(ROOM) + "\n")) << all.out.substr(all.out.size() - 60);
}

// Templates longer than one word of live bits: the bit-parallel matcher
// carries its moves and its skips over closures across words. Compared with the
// backtracker on random records; both answers occur often. The live sets
// live in the scratch: one prepared for the template, and one shared by
// templates of every size that grows when it must.
TEST(MatcherTest, LongTemplatesAgreeAcrossStateWords) {
  constexpr std::uint32_t SEED = 0x10C6;
  constexpr const char* ATOMS[] = {"a", "b", ".", "[ab]", "[^a]", "a*", "b*", ".*", "[ab]*", "[^b]*"};
  std::mt19937 random(SEED);
  int found = 0;
  int checked = 0;
  MatchScratch shared;
  for (int n = 0; n < 150; ++n) {
    std::string expression = random() % 4 == 0 ? "^" : "";
    for (int i = 40 + static_cast<int>(random() % 200); i > 0; --i) {
      expression += ATOMS[random() % 10 < 3 ? random() % 5 : 5 + random() % 5];
    }
    if (random() % 3 == 0) expression += "$";
    const Compiled compiled(expression);
    ASSERT_TRUE(compiled.legal()) << expression;
    const Token* tmpl = compiled.templates()[0];
    const auto matcher = LineMatcher::build(tmpl, MatcherKind::BIT_PARALLEL);
    ASSERT_TRUE(matcher.has_value()) << expression;
    ASSERT_EQ(LineMatcher(tmpl).kind(), MatcherKind::BIT_PARALLEL) << expression;
    MatchScratch scratch(compiled.longest());
    MatchScratch prepared;
    matcher->prepare(prepared);
    for (int r = 0; r < 8; ++r) {
      std::string record;
      for (int i = static_cast<int>(random() % 128); i > 0; --i) record += "aaab"[random() % 4];
      if (random() % 2 && !record.empty()) record.back() = '\n';
      const bool expected = match_line(record, tmpl, scratch);
      ASSERT_EQ(matcher->match(record, prepared), expected)
          << "seed " << SEED << ": " << quote_bytes(expression) << " on " << quote_bytes(record);
      ASSERT_EQ(matcher->match(record, shared), expected)
          << "seed " << SEED << ", shared scratch: " << quote_bytes(expression) << " on " << quote_bytes(record);
      found += expected;
      ++checked;
    }
  }
  EXPECT_GT(found, checked / 20);
  EXPECT_LT(found, checked - checked / 20);
}

// An anchored template gives up once no element is live; past 64 elements
// the live ones may all be in a later word of the state, and the first word
// is then empty. Random records rarely keep an anchored template alive that
// long, so these rows do, on every matcher that takes them.
TEST(MatcherTest, AnchoredTemplatesLiveInLaterWords) {
  struct Row {
    std::string expression;
    std::string record;
    bool found;
  };
  const Row rows[] = {
      {"^" + repeated(".", 70) + "x", repeated("a", 70) + "x\n", true},
      {"^" + repeated(".", 70) + "x", repeated("a", 71) + "x\n", false},
      {"^" + repeated(".", 126) + "$", repeated("a", 126) + "\n", true},
      {"^" + repeated("a*b", 40) + "c", repeated("aab", 40) + "c\n", true},
      {"^" + repeated("a*b", 40) + "c", repeated("aab", 40) + "b\n", false},
      {"^" + repeated("[ab]", 100) + ".*y", repeated("ab", 50) + "xxy\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(quote_bytes(row.expression.substr(0, 12)) + "... on " + quote_bytes(row.record));
    const Compiled compiled(row.expression);
    ASSERT_TRUE(compiled.legal());
    MatchScratch scratch(compiled.longest());
    EXPECT_EQ(compiled.reference_matches(row.record), row.found);
    ASSERT_TRUE(compiled.matcher_matches(row.record, scratch, MatcherKind::BIT_PARALLEL).has_value());
    for (const MatcherKind kind : MATCHERS) {
      if (const auto found = compiled.matcher_matches(row.record, scratch, kind)) {
        EXPECT_EQ(*found, row.found) << matcher_name(kind);
      }
    }
  }
}

}  // namespace
}  // namespace trawl
