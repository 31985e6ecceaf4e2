// The template compiler: the token chain of each interesting expression, the
// illegal ones with their message, the room limit, case folding, and the
// exhausted-memory paths reached through the heap's failure seam.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pattern/compile.h"
#include "pattern/heap.h"
#include "pattern/template.h"
#include "testing/streams.h"
#include "testing/templates.h"

namespace trawl {
namespace {

using testing::Chain;
using testing::Chains;

// The chain as text, with its ordinals checked on the way.
Chain describe_chain(const Token* first) {
  std::uint32_t ordinal = 0;
  for (const Token* token = first; token != nullptr; token = token->next, ++ordinal) {
    EXPECT_EQ(token->ordinal, ordinal) << "ordinals number the chain";
  }
  return testing::describe_chain(first);
}

// A class's description, members `low` to `high`. Built by appending: g++ 12
// at -O3 gives a false -Wrestrict inside libstdc++ for "[" + std::string.
std::string class_of(int low, int high) {
  std::string text = "[";
  for (int c = low; c <= high; ++c) text.push_back(static_cast<char>(c));
  text.push_back(']');
  return text;
}

struct Compiled {
  Chains chains;
  bool legal;
  std::string out;
  std::string err;
  std::string text;  // the expression after compiling (folded in place)
};

struct Setup {
  bool fold_case = false;
  std::size_t room = 64;
  std::uint64_t fail_first = 0;  // first failing allocation, 0 for none
  std::uint64_t fail_count = UINT64_MAX;
};

Compiled compile(std::string text, const Setup& setup = {}) {
  Heap heap;
  if (setup.fail_first != 0) heap.fail_allocations(setup.fail_first, setup.fail_count);
  StringOutput out_stream;
  StringOutput err_stream;
  Output out(out_stream);
  Output err(err_stream);
  CompileContext context{setup.fold_case, heap, out, err};
  std::vector<Token*> list(setup.room + 1, nullptr);
  const CompileResult result = compile_expression(text.data(), list.data(), setup.room, context);
  EXPECT_LE(result.stored, setup.room);
  EXPECT_EQ(list[setup.room], nullptr) << "wrote past the room";
  Compiled compiled{{}, result.legal, {}, {}, text};
  for (std::size_t i = 0; i < result.stored; ++i) {
    compiled.chains.push_back(describe_chain(list[i]));
    release_template(heap, list[i]);
  }
  EXPECT_TRUE(out.flush());
  EXPECT_TRUE(err.flush());
  compiled.out = out_stream.text;
  compiled.err = err_stream.text;
  return compiled;
}

struct Case {
  std::string expression;
  Chains expected;      // the templates stored, before any illegal alternative
  std::string message;  // what goes to standard output; empty when legal
  bool fold_case = false;
};

void check(const Case& c, const Compiled& got) {
  EXPECT_EQ(got.chains, c.expected);
  EXPECT_EQ(got.legal, c.message.empty());
  EXPECT_EQ(got.out, c.message);
  EXPECT_EQ(got.err, "");
}

TEST(CompileTest, TokenChains) {
  const Case cases[] = {
      {"abc", {{"La", "Lb", "Lc"}}, ""},
      // A CLOSURE is spliced in front of its operand, first token or not.
      {"ab*c", {{"La", "*", "Lb", "Lc"}}, ""},
      {"a*b", {{"*", "La", "Lb"}}, ""},
      {"a*b*", {{"*", "La", "*", "Lb"}}, ""},
      {".*", {{"*", "."}}, ""},
      {"x.*y", {{"Lx", "*", ".", "Ly"}}, ""},
      {"[ab]*c", {{"*", "[ab]", "Lc"}}, ""},
      {"^a*", {{"^", "*", "La"}}, ""},
      {"a*$", {{"*", "La", "$"}}, ""},
      {"\\**", {{"*", "L*"}}, ""},
      // Anchors.
      {"^abc$", {{"^", "La", "Lb", "Lc", "$"}}, ""},
      {"^", {{"^"}}, ""},
      {"$", {{"$"}}, ""},
      {"^$", {{"^", "$"}}, ""},
      {"a$|^b", {{"La", "$"}, {"^", "Lb"}}, ""},
      // Alternatives split at every raw "|", escaped or inside a class.
      {"a|bc", {{"La"}, {"Lb", "Lc"}}, ""},
      {"a\\|b", {{"La", "L|", "Lb"}, {"Lb"}}, ""},
      {"[a|b]", {{"[ab|]"}, {"Lb", "L]"}}, ""},
      // Escapes, and the bytes that only look like token codes.
      {"\\t\\s\\N\\q", {{"L\t", "L ", "L\n", "Lq"}}, ""},
      {"\\", {{"L\\"}}, ""},
      {"a\\", {{"La", "L\\"}}, ""},
      {"\\^\\$\\.\\[", {{"L^", "L$", "L.", "L["}}, ""},
      {"]L!", {{"L]", "LL", "L!"}}, ""},
      {"\xE1\xAA", {{"L\xE1", "L\xAA"}}, ""},
      // A raw line feed ends the alternative; an escaped one is a character.
      {"a\nb", {{"La"}}, ""},
      {"a\n|b", {{"La"}, {"Lb"}}, ""},
      {"a\\\n", {{"La", "L\n"}}, ""},
      // Classes.
      {"[abc]", {{"[abc]"}}, ""},
      {"[^a-c]x", {{"![abc]", "Lx"}}, ""},
      {"[]abc]", {{"[]", "La", "Lb", "Lc", "L]"}}, ""},
      {"[^]", {{"![]"}}, ""},
      {"[^]]", {{"![]", "L]"}}, ""},
      {"[a\n]b", {{"[\na]", "Lb"}}, ""},
      {"[ab", {{"[ab]"}}, ""},
      {"[", {{"[]"}}, ""},
      {"[^", {{"![]"}}, ""},
      {"a[", {{"La", "[]"}}, ""},
      {"[a-", {{class_of(0, 'a')}}, ""},
      {"[\x80]", {{std::string("[\0]", 3)}}, ""},
      {"[\xE1]", {{"[a]"}}, ""},
      {"[^\\n]", {{"![\n]"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.expression));
    check(c, compile(c.expression));
  }
}

TEST(CompileTest, IllegalExpressionsShowTheTextFromTheFailingAlternative) {
  const Case cases[] = {
      {"", {}, "Illegal expression: \n"},
      {"|a", {}, "Illegal expression: |a\n"},
      {"a||b", {{"La"}}, "Illegal expression: |b\n"},
      {"a|", {{"La"}}, "Illegal expression: \n"},
      {"a|b^|c", {{"La"}}, "Illegal expression: b^|c\n"},
      {"*a", {}, "Illegal expression: *a\n"},
      {"^*", {}, "Illegal expression: ^*\n"},
      {"^**", {}, "Illegal expression: ^**\n"},
      {"a**", {}, "Illegal expression: a**\n"},
      {"ab**", {}, "Illegal expression: ab**\n"},
      {".**", {}, "Illegal expression: .**\n"},
      {"a|*b", {{"La"}}, "Illegal expression: *b\n"},
      {"a^b", {}, "Illegal expression: a^b\n"},
      {"a*^", {}, "Illegal expression: a*^\n"},
      {"a$b", {}, "Illegal expression: a$b\n"},
      {"$a", {}, "Illegal expression: $a\n"},
      {"a$*", {}, "Illegal expression: a$*\n"},
      {"[ab]^", {}, "Illegal expression: [ab]^\n"},
      // A pattern-file record keeps its line feed, so the message ends in an
      // empty line.
      {"\n", {}, "Illegal expression: \n\n"},
      {"a^b\n", {}, "Illegal expression: a^b\n\n"},
      {"a|\n", {{"La"}}, "Illegal expression: \n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.expression));
    check(c, compile(c.expression));
  }
}

TEST(CompileTest, FoldCaseFoldsTheTextInPlaceBeforeCompiling) {
  const Case cases[] = {
      {"ab", {{"LA", "LB"}}, "", true},
      // The escape letters are folded too, and still decode the same way.
      {"\\n\\t", {{"L\n", "L\t"}}, "", true},
      {"\\q", {{"LQ"}}, "", true},
      {"[a-z]", {{class_of('A', 'Z')}}, "", true},
      {"\xE1", {{"L\xE1"}}, "", true},
      {"a^b", {}, "Illegal expression: A^B\n", true},
      {"x|a||b", {{"LX"}, {"LA"}}, "Illegal expression: |B\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.expression));
    check(c, compile(c.expression, {.fold_case = true}));
  }
  EXPECT_EQ(compile("a|b\\q[x-z]{", {.fold_case = true}).text, "A|B\\Q[X-Z]{");
  EXPECT_EQ(compile("a|b\\q", {.fold_case = false}).text, "a|b\\q");
}

TEST(CompileTest, AlternativesBeyondTheRoomAreNeverRead) {
  struct RoomCase {
    std::string expression;
    std::size_t room;
    Chains expected;
  };
  const RoomCase cases[] = {
      {"a|*", 1, {{"La"}}},
      {"a|b|c^", 2, {{"La"}, {"Lb"}}},
      {"a|b", 2, {{"La"}, {"Lb"}}},
      {"*", 0, {}},
  };
  for (const RoomCase& c : cases) {
    SCOPED_TRACE(c.expression);
    const Compiled got = compile(c.expression, {.room = c.room});
    EXPECT_EQ(got.chains, c.expected);
    EXPECT_TRUE(got.legal);
    EXPECT_EQ(got.out, "");
  }
}

TEST(CompileTest, CompileTemplateStopsAtItsDelimiterOrALineFeed) {
  Heap heap;
  StringOutput sink;
  Output out(sink);
  CompileContext context{false, heap, out, out};
  struct TemplateCase {
    std::string text;
    char delimiter;
    Chain expected;  // empty: none (illegal)
  };
  const TemplateCase cases[] = {
      {"ab|c", '|', {"La", "Lb"}},
      {"ab#c", '#', {"La", "Lb"}},
      {"ab#c", '|', {"La", "Lb", "L#", "Lc"}},
      {"a$#", '#', {"La", "$"}},
      {"a$\n", '|', {"La", "$"}},
      {"#", '#', {}},
      {"\n", '|', {}},
      {"*", '|', {}},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    Token* first = compile_template(c.text.c_str(), c.delimiter, context);
    EXPECT_EQ(describe_chain(first), c.expected);
    release_template(heap, first);
  }
  EXPECT_TRUE(out.flush());
  EXPECT_EQ(sink.text, "") << "compile_template itself writes no illegal-expression message";
}

TEST(CompileTest, ExhaustedMemory) {
  constexpr std::string_view TOKEN_MESSAGE = "Not enough memory for pattern template\n";
  constexpr std::string_view SET_MESSAGE = "Not enough memory for pat\n";
  struct MemoryCase {
    std::string expression;
    std::uint64_t fail_first;  // allocations are counted from 1, tokens and sets alike
    std::uint64_t fail_count;
    Chains expected;
    std::string out;
    std::string err;
  };
  const std::string token_message(TOKEN_MESSAGE);
  const std::string set_message(SET_MESSAGE);
  const MemoryCase cases[] = {
      // A token that can't be had shortens the alternative.
      {"abc", 3, UINT64_MAX, {{"La", "Lb"}}, "", token_message},
      {"ab*", 3, UINT64_MAX, {{"La", "Lb"}}, "", token_message},
      {"[a]b", 3, UINT64_MAX, {{"[a]"}}, "", token_message},
      {"ab|cd", 2, 1, {{"La"}, {"Lc", "Ld"}}, "", token_message},
      // ... unless it is the first one.
      {"abc", 1, UINT64_MAX, {}, "Illegal expression: abc\n", token_message},
      {"a|b", 2, UINT64_MAX, {{"La"}}, "Illegal expression: b\n", token_message},
      // A class set that can't be had makes the alternative illegal.
      {"[ab]c", 2, 1, {}, "Illegal expression: [ab]c\n", set_message},
      {"x[ab]", 3, 1, {}, "Illegal expression: x[ab]\n", set_message},
      {"a*[^b]", 4, 1, {}, "Illegal expression: a*[^b]\n", set_message},
      // The token is taken before its byte is looked at: a misplaced anchor
      // met with no memory left shortens instead of being illegal.
      {"a^b", 2, UINT64_MAX, {{"La"}}, "", token_message},
      {"a$b", 2, UINT64_MAX, {{"La"}}, "", token_message},
      {"a**", 3, UINT64_MAX, {{"*", "La"}}, "", token_message},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.expression + " failing from allocation " + std::to_string(c.fail_first));
    const Compiled got = compile(c.expression, {.fail_first = c.fail_first, .fail_count = c.fail_count});
    EXPECT_EQ(got.chains, c.expected);
    EXPECT_EQ(got.legal, c.out.empty());
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
  }
}

}  // namespace
}  // namespace trawl
