// The template listing, byte for byte: type names and their padding, the
// raw bytes written for LITCHARs and classes, and the identifiers written in
// place of addresses, which must chain (each "next" is the following "at")
// and come out the same on every run.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "pattern/compile.h"
#include "pattern/heap.h"
#include "pattern/template.h"
#include "platform/output.h"
#include "testing/streams.h"

namespace trawl {
namespace {

using namespace std::string_literals;

std::string listing_of(const Token* first) {
  StringOutput sink;
  Output out(sink);
  dump_template(first, out);
  EXPECT_TRUE(out.flush());
  return sink.text;
}

// Compiles one alternative on a fresh heap (identifiers start at 1) and lists it.
std::string compile_and_list(std::string expression) {
  Heap heap;
  StringOutput sink;
  Output out(sink);
  CompileContext context{false, heap, out, out};
  Token* first = compile_template(expression.c_str(), '|', context);
  EXPECT_NE(first, nullptr) << expression;
  std::string listing = listing_of(first);
  release_template(heap, first);
  return listing;
}

TEST(ListingTest, CompiledTemplatesByteForByte) {
  struct Case {
    std::string expression;
    std::string listing;
  };
  const Case cases[] = {
      {"^.$",
       "BOL      at: 0x1,next = 0x2\n"
       "ANY      at: 0x2,next = 0x3\n"
       "EOL      at: 0x3,next = 0x0\n"
       "\n"},
      // The CLOSURE is taken after its operand but listed before it; the
      // class set takes an identifier of its own; a line feed is written raw.
      {"x[^a-c]*\\n",
       "LITCHAR  at: 0x1,lchar = x, next = 0x4\n"
       "CLOSURE  at: 0x4,next = 0x2\n"
       "NCCL     at: 0x2,string (at 0x3) =<abc>, next = 0x5\n"
       "LITCHAR  at: 0x5,lchar = \n, next = 0x0\n"
       "\n"},
      {"[^\\n]",
       "NCCL     at: 0x1,string (at 0x2) =<\n>, next = 0x0\n"
       "\n"},
      // The set is listed as stored, not as its complement.
      {"[^a-z]",
       "NCCL     at: 0x1,string (at 0x2) =<abcdefghijklmnopqrstuvwxyz>, next = 0x0\n"
       "\n"},
      // 0x80 holds the bit of character 0, which is listed as a zero byte;
      // 0x7F and 0xFF hold the bit of 127, which is never listed.
      {"[\x80\x7F]",
       "CCL      at: 0x1,string (at 0x2) =<\0>, next = 0x0\n\n"s},
      {"[\xFF]",
       "CCL      at: 0x1,string (at 0x2) =<>, next = 0x0\n"
       "\n"},
      {"[~-\x81]",
       "CCL      at: 0x1,string (at 0x2) =<" +
           [] {
             std::string all;
             for (int c = 0; c < 127; ++c) all.push_back(static_cast<char>(c));
             return all;
           }() +
           ">, next = 0x0\n\n"},
      {"\xE1",
       "LITCHAR  at: 0x1,lchar = \xE1, next = 0x0\n"
       "\n"},
      // Identifiers are upper-case hexadecimal without leading zeros.
      {"abcdefghijklmnopq",
       "LITCHAR  at: 0x1,lchar = a, next = 0x2\n"
       "LITCHAR  at: 0x2,lchar = b, next = 0x3\n"
       "LITCHAR  at: 0x3,lchar = c, next = 0x4\n"
       "LITCHAR  at: 0x4,lchar = d, next = 0x5\n"
       "LITCHAR  at: 0x5,lchar = e, next = 0x6\n"
       "LITCHAR  at: 0x6,lchar = f, next = 0x7\n"
       "LITCHAR  at: 0x7,lchar = g, next = 0x8\n"
       "LITCHAR  at: 0x8,lchar = h, next = 0x9\n"
       "LITCHAR  at: 0x9,lchar = i, next = 0xA\n"
       "LITCHAR  at: 0xA,lchar = j, next = 0xB\n"
       "LITCHAR  at: 0xB,lchar = k, next = 0xC\n"
       "LITCHAR  at: 0xC,lchar = l, next = 0xD\n"
       "LITCHAR  at: 0xD,lchar = m, next = 0xE\n"
       "LITCHAR  at: 0xE,lchar = n, next = 0xF\n"
       "LITCHAR  at: 0xF,lchar = o, next = 0x10\n"
       "LITCHAR  at: 0x10,lchar = p, next = 0x11\n"
       "LITCHAR  at: 0x11,lchar = q, next = 0x0\n"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.expression));
    EXPECT_EQ(compile_and_list(c.expression), c.listing);
  }
}

TEST(ListingTest, EveryTypeNameAndItsPadding) {
  ClassSet set{};
  class_add('-', set);
  set.id = 0x1F;
  struct Case {
    std::uint8_t type;
    std::string listing;
  };
  const Case cases[] = {
      {'^', "BOL      at: 0x7,next = 0x0\n\n"},
      {'$', "EOL      at: 0x7,next = 0x0\n\n"},
      {'.', "ANY      at: 0x7,next = 0x0\n\n"},
      {'L', "LITCHAR  at: 0x7,lchar = x, next = 0x0\n\n"},
      {'[', "CCL      at: 0x7,string (at 0x1F) =<->, next = 0x0\n\n"},
      {'!', "NCCL     at: 0x7,string (at 0x1F) =<->, next = 0x0\n\n"},
      {'*', "CLOSURE  at: 0x7,next = 0x0\n\n"},
      {'\\', "ESCAPE   at: 0x7,next = 0x0\n\n"},
      {']', "CCLEND   at: 0x7,next = 0x0\n\n"},
      // Longer than the column, so nothing pads it.
      {'Z', "**** unknown **** at: 0x7,next = 0x0\n\n"},
      {0, "**** unknown **** at: 0x7,next = 0x0\n\n"},
      {0xFF, "**** unknown **** at: 0x7,next = 0x0\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const Token token{static_cast<TokenType>(c.type), 'x', &set, nullptr, 7, 0};
    EXPECT_EQ(listing_of(&token), c.listing);
  }
}

TEST(ListingTest, WideIdentifiersAndRawBytes) {
  Token last{TokenType::LITCHAR, 0, nullptr, nullptr, 0x10, 1};
  const Token first{TokenType::ANY, 0, nullptr, &last, 0xFFFFFFFF, 0};
  EXPECT_EQ(listing_of(&first),
            "ANY      at: 0xFFFFFFFF,next = 0x10\n"
            "LITCHAR  at: 0x10,lchar = \0, next = 0x0\n"
            "\n"s);
}

// The identifiers of a listing in order: (at, next) for each token.
std::vector<std::pair<std::string, std::string>> identifiers(const std::string& listing) {
  static const std::regex entry(R"((\S+) +at: 0x([0-9A-F]+),[\s\S]*?next = 0x([0-9A-F]+)\n)");
  std::vector<std::pair<std::string, std::string>> ids;
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), entry); it != std::sregex_iterator();
       ++it) {
    ids.emplace_back((*it)[2], (*it)[3]);
  }
  return ids;
}

TEST(ListingTest, IdentifiersChainAndRepeatAcrossRuns) {
  // Classes and closures take identifiers out of chain order.
  const std::string expression = "^a[b-d]*c.*[^\\n]e\\nf*[x]g$";
  const std::string listing = compile_and_list(expression);
  EXPECT_EQ(compile_and_list(expression), listing);

  const auto ids = identifiers(listing);
  ASSERT_EQ(ids.size(), 15u) << listing;
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ids[i].second, ids[i + 1].first);
    EXPECT_NE(ids[i].first, "0");
  }
  EXPECT_EQ(ids.back().second, "0");
  EXPECT_TRUE(listing.ends_with("next = 0x0\n\n"));
}

}  // namespace
}  // namespace trawl
