// Block engines against the per-record step. The reference cuts each line of
// a raw stretch into records with the real reader, folds them under
// fold_case and asks the real matcher; an engine walked over the stretch must
// never pass over a line that holds a matching record, nor leave out of what
// it names for a line a template that matches there. Stretches are what the
// real reader hands a block search: the whole lines before the first 0x1A.
// Hand tables pin the raw-text rules (CR LF, records of 127 characters inside
// long lines, zero bytes, bytes 0x80 and up in classes, line feeds taken by
// negated classes, case folding, 0x1A), each stretch also over again to a
// length the vector kernels reach; a seeded sweep runs random templates
// over random bytes of a small alphabet; the templates the multi-literal
// engine takes are pinned by a table of their own; and threads share one
// engine, each with its scratch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <vector>

#include "match/block/block_engine.h"
#include "match/block/confirmed_block_engine.h"
#include "match/block/cost_model.h"
#include "match/block/dfa_block_engine.h"
#include "match/block/handover_block_engine.h"
#include "match/block/lazy_dfa.h"
#include "match/block/make_block_engine.h"
#include "match/block/multi_literal_block_engine.h"
#include "match/block/vectorscan_block_engine.h"
#include "match/record/matcher.h"
#include "match/shape.h"
#include "pattern/compile.h"
#include "pattern/heap.h"
#include "pattern/template.h"
#include "platform/input.h"
#include "platform/output.h"
#include "testing/byte_diff.h"
#include "platform/record_reader.h"
#include "platform/trace.h"
#include "platform/vector_level.h"
#include "testing/streams.h"
#include "testing/templates.h"

namespace trawl {
namespace {

// The pairs some tests force by name.
constexpr EnginePlan VECTORSCAN_EXACT{Prefilter::VECTORSCAN, Confirmation::EXACT};
constexpr EnginePlan MULTI_LITERAL_EXACT{Prefilter::MULTI_LITERAL, Confirmation::EXACT};
constexpr EnginePlan BYTE_CLASS_PER_RECORD{Prefilter::BYTE_CLASS, Confirmation::PER_RECORD};

using namespace std::string_literals;

using e2e::quote_bytes;

// The templates of one expression, compiled as the loader does.
using Compiled = testing::CompiledExpression;

// What the reader hands a block search of `data`: its whole lines before
// the first 0x1A.
std::string handed(std::string_view data) {
  MemoryInput input(data);
  RecordReader reader(input, data.size() + 1);  // all of it in one read
  const std::span<const char> lines = reader.lines();
  return std::string(lines.data(), lines.size());
}

// The lines of a stretch: where each starts, and which templates match a
// record in it (the per-record step must see it when any does).
struct Lines {
  std::vector<std::size_t> starts;  // one past the last: the stretch's size
  std::vector<TemplateBits> matching;
  [[nodiscard]] std::size_t count() const { return matching.size(); }
  [[nodiscard]] bool must(std::size_t line) const { return matching[line] != 0; }
  // The line that holds byte `offset`; count() for the stretch's end.
  [[nodiscard]] std::size_t line_of(std::size_t offset) const {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
  }
};

Lines reference_lines(std::string_view data, std::span<const Token* const> templates, bool fold_case) {
  Lines lines;
  std::size_t longest = 0;
  for (const Token* t : templates) longest = std::max(longest, template_length(t));
  MatchScratch scratch(longest);
  std::vector<LineMatcher> matchers;
  for (const Token* t : templates) matchers.emplace_back(t);
  for (std::size_t start = 0; start < data.size();) {
    const std::size_t end = data.find('\n', start) + 1;
    const std::string_view line = data.substr(start, end - start);
    MemoryInput input(line);
    RecordReader reader(input, RECORD_SIZE);  // a small buffer: one per line
    TemplateBits matching = 0;
    while (const auto record = reader.next()) {
      std::string text(record->data(), record->size());
      if (fold_case) {
        for (char& c : text) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
        }
      }
      for (std::size_t i = 0; i < matchers.size(); ++i) {
        if (matchers[i].match(text, scratch)) matching |= TemplateBits{1} << i;
      }
    }
    lines.starts.push_back(start);
    lines.matching.push_back(matching);
    start = end;
  }
  lines.starts.push_back(data.size());
  return lines;
}

struct Walk {
  std::size_t named = 0;  // lines the engine named that needed no look
  bool gave_up = false;   // some answer said the engine gave up
};

// Walks `engine` over `data` with `scratch` as the search loop does (on from
// the end of each named line) and then from every line start in turn,
// checking each answer against the reference; where the engine says it
// named a line exactly and the line is one record with no zero byte, the bits of the
// templates in `decided` (factor_decides) must be the reference's. Gives
// the count of needless lines named on the first walk.
Walk check_walks(const BlockEngine& engine, BlockScratch& scratch, const std::string& data, const Lines& lines,
                 TemplateBits decided, const std::string& context) {
  const std::size_t size = data.size();
  // The first line at or after each line that must be looked at.
  std::vector<std::size_t> next_must(lines.count() + 1, lines.count());
  for (std::size_t l = lines.count(); l-- > 0;) next_must[l] = lines.must(l) ? l : next_must[l + 1];

  Walk walk;
  for (std::size_t from = 0; from < size;) {
    const Candidate candidate = engine.find(data.data(), size, from, scratch);
    const std::size_t hit = candidate.start;
    const std::size_t line = lines.line_of(from);
    EXPECT_GE(hit, from) << context;
    EXPECT_LE(hit, size) << context;
    if (hit < from || hit > size) return walk;
    const std::size_t hit_line = lines.line_of(hit);
    EXPECT_LE(hit_line, next_must[line]) << context << " passes over line " << next_must[line] << " from " << from;
    if (hit == size) {
      EXPECT_EQ(candidate.end, size) << context << ": no candidate ends the stretch";
      break;
    }
    const std::size_t start = lines.starts[hit_line];
    EXPECT_EQ(hit, start) << context << " names line " << hit_line << " but not at its start";
    walk.gave_up = walk.gave_up || candidate.gave_up;
    const TemplateBits named_bits = candidate.gave_up ? ALL_TEMPLATES : candidate.templates;
    if (!candidate.gave_up) {
      EXPECT_EQ(candidate.end, lines.starts[hit_line + 1]) << context << " ends line " << hit_line << " wrongly";
    }
    const TemplateBits matching = lines.matching[hit_line];
    EXPECT_EQ(named_bits & matching, matching)
        << context << " leaves out a template that matches in line " << hit_line;
    const std::string_view named(data.data() + start, lines.starts[hit_line + 1] - start);
    const bool whole = !candidate.gave_up && line_is_one_record(named.data(), named.size()) &&
                       named.find('\0') == std::string_view::npos;
    if (candidate.exact && whole) {
      EXPECT_EQ(named_bits & decided, matching & decided)
          << context << " names line " << hit_line << " exactly, with a template that does not match";
    }
    if (candidate.answered && whole) {
      EXPECT_EQ(named_bits, matching) << context << " answers line " << hit_line << " wrongly";
    }
    if (!lines.must(hit_line)) ++walk.named;
    from = lines.starts[hit_line + 1];
  }
  for (std::size_t l = 0; l < lines.count(); ++l) {
    const std::size_t hit = engine.find(data.data(), size, lines.starts[l], scratch).start;
    EXPECT_GE(hit, lines.starts[l]) << context;
    EXPECT_LE(hit, size) << context;
    if (hit < lines.starts[l] || hit > size) return walk;
    EXPECT_LE(lines.line_of(hit), next_must[l]) << context << " from line " << l;
  }
  return walk;
}

// Every pair of prefilter and confirmation that can be forced, each given
// the chance to decline, and the cost model's choice. An exact prefilter
// confirmed per record names the lines the exact pair names, only not
// exactly, which a walk cannot tell apart: those pairs are held by
// EveryPlanIsBuiltAndConfirmsAsItSays, the memory test and the fuzzer.
struct EngineKind {
  const char* name;
  std::optional<EnginePlan> kind;  // none: the cost model's
  bool forced_only = false;        // a pair the cost model never chooses
};
const std::vector<EngineKind> ENGINES = [] {
  std::vector<EngineKind> kinds;
  for (const EnginePlan plan : ENGINE_PLANS) {
    const bool exact_prefilter = plan.prefilter == Prefilter::LITERAL || plan.prefilter == Prefilter::MULTI_LITERAL ||
                                 plan.prefilter == Prefilter::VECTORSCAN;
    if (exact_prefilter && plan.confirmation == Confirmation::PER_RECORD) continue;
    const bool chosen = plan == EnginePlan{Prefilter::LITERAL, Confirmation::EXACT} ||
                        plan == EnginePlan{Prefilter::BYTE_CLASS, Confirmation::PER_RECORD} ||
                        plan.prefilter == Prefilter::MULTI_LITERAL || plan.prefilter == Prefilter::VECTORSCAN ||
                        plan.prefilter == Prefilter::BYTE_PAIR;
    kinds.push_back({plan_name(plan), plan, !chosen});
  }
  kinds.push_back({"chosen", std::nullopt});
  return kinds;
}();

bool available(std::optional<EnginePlan> kind) { return !kind || block_engine_available(*kind); }

// Vectorscan's automaton runs no kernel of ours: one level is enough, where
// no automaton confirms.
bool level_matters(std::optional<EnginePlan> kind, VectorLevel level) {
  return !kind || kind->prefilter != Prefilter::VECTORSCAN || kind->confirmation == Confirmation::AUTOMATON ||
         level == best_vector_level();
}

std::string engine_name(const EngineKind& kind, VectorLevel level) {
  return std::string(kind.name) + " at " + std::string(vector_level_name(level));
}

// Walks every engine that takes `templates` over `data`, at every vector
// level this machine has, each with a scratch of its own; the pairs the
// cost model never chooses only `with_forced_only`.
void check_engines(std::span<const Token* const> templates, bool fold_case, const std::string& data,
                   const Lines& lines, const std::string& context, bool with_forced_only = true) {
  TemplateBits decided = 0;
  for (std::size_t i = 0; i < templates.size(); ++i) {
    if (factor_decides(analyse_template(templates[i]), fold_case)) decided |= TemplateBits{1} << i;
  }
  for (const VectorLevel level : vector_levels_here()) {
    for (const EngineKind& kind : ENGINES) {
      if (!level_matters(kind.kind, level) || (kind.forced_only && !with_forced_only)) continue;
      const auto engine = make_block_engine(templates, fold_case, kind.kind, level);
      if (engine == nullptr) continue;
      const auto scratch = engine->make_scratch();
      ASSERT_NE(scratch, nullptr) << engine_name(kind, level) << ": " << context;
      check_walks(*engine, *scratch, data, lines, decided, engine_name(kind, level) + ": " + context);
    }
  }
  // The chain with its templates in groups of two, the last first, so that
  // a line is walked by several automata whose templates stand apart in
  // the set (the chosen chain has that only past 16 templates); of several,
  // the first is taken as the multi-literal automaton names it.
  std::vector<TemplateShape> shapes;
  std::vector<std::size_t> order;
  for (const Token* t : templates) {
    if (!shapes.empty() || templates.size() == 1) order.insert(order.begin(), shapes.size());
    shapes.push_back(analyse_template(t));
  }
  for (const VectorLevel level : vector_levels_here()) {
    for (const EnginePlan first : {VECTORSCAN_EXACT, MULTI_LITERAL_EXACT}) {
      if (!block_engine_available(first)) continue;
      const auto grouped = make_confirmed_block_engine(make_block_engine(templates, fold_case, first, level), shapes,
                                                       order, fold_case, level, 2);
      if (grouped == nullptr) continue;
      const auto scratch = grouped->make_scratch();
      const std::string name = std::string(plan_name(first)) + " then dfa in pairs at " +
                               std::string(vector_level_name(level));
      ASSERT_NE(scratch, nullptr) << name << ": " << context;
      check_walks(*grouped, *scratch, data, lines, decided, name + ": " + context);
    }
  }
}

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

struct Case {
  std::string expression;
  std::string data;                   // whole lines
  std::vector<std::size_t> expected;  // the lines handed on that the per-record step must see
  bool fold_case = false;
};

std::vector<std::size_t> must_lines(const Lines& lines) {
  std::vector<std::size_t> result;
  for (std::size_t l = 0; l < lines.count(); ++l) {
    if (lines.must(l)) result.push_back(l);
  }
  return result;
}

void run_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    const Compiled compiled(c.expression, c.fold_case);
    ASSERT_TRUE(compiled.legal()) << c.expression;
    const std::string data = handed(c.data);
    if (c.data.find('\x1A') == std::string::npos) {
      EXPECT_EQ(data, c.data);
    }
    const Lines lines = reference_lines(data, compiled.templates(), c.fold_case);
    const std::string context = c.expression + (c.fold_case ? " (folded) on " : " on ") + quote_bytes(c.data);
    // The table says which lines match, so that a wrong reference can't
    // make a wrong engine look right.
    EXPECT_EQ(must_lines(lines), c.expected) << context;
    check_engines(compiled.templates(), c.fold_case, data, lines, context);
    // The stretch over again, long enough for the vector kernels, which a
    // short one never reaches, at other alignments each time round.
    if (c.data.find('\x1A') == std::string::npos && !data.empty()) {
      std::string longer;
      while (longer.size() < 400) longer += data;
      check_engines(compiled.templates(), c.fold_case, longer,
                    reference_lines(longer, compiled.templates(), c.fold_case), context + " over again");
    }
  }
}

TEST(BlockEngineTest, CarriageReturnsAndLineFeeds) {
  const Case cases[] = {
      {"abc", "xxabc\nab\nabcd\n", {0, 2}},
      // The CR before a LF is dropped: x stands right before the record's LF.
      {"x$", "ax\r\nax\nax\rb\nax\r\r\nx \n", {0, 1}},
      // CR CR LF leaves one CR in the record.
      {"\\r$", "a\r\r\na\r\nb\r\n", {0}},
      {"\\r", "a\rb\nab\r\n", {0}},
      {"a\\n", "a\r\na\nab\n", {0, 1}},
      {"\\n", "a\n\n\r\n", {0, 1, 2}},
      {"$", "a\n\n", {0, 1}},
      {"^$", "\n\r\na\n \r\n", {0, 1}},
      // A line feed ends its record: nothing can follow it in a match.
      {"a\\nb", "a\nb\nab\n", {}},
      {"[^a]b", "a\nb\nxb\n", {2}},
      {"[^a]*b", "a\nb\nxb\n", {1, 2}},
      // A negated class takes the record's line feed, raw CR LF or LF.
      {"x[^a]", "x\nx\r\nxa\nax\n", {0, 1, 3}},
      {"x[^a]$", "xb\nxb\r\nx\nxa\n", {0, 1}},
      {"x.", "x\nx\r\nxy\n", {2}},
      {"x.$", "x\r\nxy\r\nx\n", {1}},
  };
  run_cases(cases);
}

TEST(BlockEngineTest, RecordsInsideLongLines) {
  const std::string a127 = repeated('a', 127);
  const Case cases[] = {
      // A record starts every 127 characters of a line, where BOL matches.
      {"^b", a127 + "b\n" + repeated('a', 126) + "b\n" + a127 + a127 + "bx\n" + repeated('a', 128) + "b\n",
       {0, 2}},
      {"^$", a127 + "\n" + a127 + "\r\n" + repeated('a', 128) + "\n" + repeated('a', 126) + "\r\n" + "\n",
       {0, 1, 4}},
      // A line of 127 characters: its LF is a record of its own.
      {"a$", a127 + "\n" + repeated('a', 126) + "\n" + repeated('a', 128) + "\n", {1, 2}},
      {"a\\n", a127 + "\r\n" + repeated('a', 126) + "\r\n", {1}},
      // A match across a record boundary is none.
      {"ab", repeated('x', 126) + "ab\n" + repeated('x', 125) + "ab\n", {1}},
      {"^x*b", repeated('x', 200) + "b\n" + repeated('x', 126) + "yb\n", {0, 1}},
      {".*z", repeated('q', 300) + "z\n" + "q\n", {0}},
  };
  run_cases(cases);
}

TEST(BlockEngineTest, ZeroBytesAndHighBytes) {
  const Case cases[] = {
      // A zero byte ends a record's text.
      {"ab", "a\0b\n\0ab\nab\0\nxab\n"s, {2, 3}},
      {"b$", "ab\0\nab\n"s, {1}},
      {"^", "\0x\nx\n\n"s, {1, 2}},
      // Classes look at the low seven bits: 0xE1 has the bit of a.
      {"[a]", "\xE1\n\xE2\n"s, {0}},
      {"x[^a]", "x\xE1y\nx\xE2\nx\xE1\n"s, {1}},
      {"[\xE1]", "a\n\xE1\nb\n"s, {0, 1}},
      {"\xE1", "a\n\xE1\n"s, {1}},
      {"[\x80]", "\0\n\x80\nx\n"s, {1}},
      {"[^\x80-\x81]x", "\x80x\n\x82x\n\x01x\n"s, {1}},
  };
  run_cases(cases);
}

TEST(BlockEngineTest, FoldedCase) {
  const Case cases[] = {
      {"abc", "xAbC\nABC\nabc\n\xC1\xC2\xC3\n", {0, 1, 2}, true},
      {"[a-c]x", "bx\nBX\n\xC2x\ndx\n", {0, 1, 2}, true},
      // Folded, [^a-z] holds every letter: no letter is taken.
      {"[^a-z]", "q\nQ\n", {0, 1}, true},  // the LF is taken
      {"x[^a-z]y", "xqy\nxQy\nx1y\nx\xF1y\n", {2, 3}, true},
      {"A", "a\nA\nb\n", {0, 1}, true},
      {"^q", "Qx\nqx\nxq\n", {0, 1}, true},
      {"[Q]", "q\n", {}, false},
  };
  run_cases(cases);
}

// Runs of classes, as the class engine tests them in raw text: each
// element a byte set, the last one perhaps on the record's line feed.
TEST(BlockEngineTest, ClassRuns) {
  const std::string a127 = repeated('a', 127);
  const Case cases[] = {
      // Bytes 0x80 and up have the bit of the byte 128 below them.
      {"[a-z][0-9][a-z]", "ab1c\nA1c\nx9\n\xE1" "1b\n", {0, 3}},
      {"[\xE1-\xE3][0-9]", "a1\n\xE2" "5\nd1\n", {0, 1}},
      {"[^\x80-\x8F][\x80]", "\x10\x80\n\x90\x80\n\x81\x80\n\x91\0\n"s, {0, 1}},
      // A negated class takes the line feed, raw LF or CR LF, but only as
      // the run's last element; CR CR LF leaves a CR for it.
      {"[0-9][^a]", "1\n1\r\n1a\na1\r\r\n", {0, 1, 3}},
      {"[0-9][^a]x", "1\nx\n1\r\nx\n1bx\n", {4}},
      {"[0-9][^a]*", "1\n1\r\na\n", {0, 1}},
      // A run that ends the template's line.
      {"[0-9][a-z]$", "1a\n1a\r\n1a \n1a\r\r\nx1b\n", {0, 1, 4}},
      {"[0-9].$", "1a\r\n1\r\n12\n", {0, 2}},
      // BOL before a run: at the start of a line, and of each record of a
      // line longer than a record.
      {"^[0-9][a-z]", a127 + "1b\n" + repeated('a', 126) + "1b\n" + repeated('a', 254) + "2c\n3d\n", {0, 2, 3}},
      {"^[^a]", a127 + "\r\na\r\n\r\n" + repeated('a', 126) + "\r\n", {0, 2}},
      {"^.[0-9]", "x1\n\n1\n 2x\n", {0, 3}},
      // A run with a zero byte in it matches nothing.
      {"[a-b][^c]", "a\0\nb\n"s, {1}},
      // Under folding a raw byte stands for the byte it folds to.
      {"[a-c][^a-z]x", "b1x\nB1X\nbqx\n\xC2" "1x\n", {0, 1, 3}, true},
      {"q[0-9]", "Q1\nq2\nQa\n", {0, 1}, true},
      // A longer run than the engine probes: the rest is checked.
      {"[a-c][0-9][a-c][0-9][a-c]", "a1b2c\na1b2d\nxa1b2cx\n", {0, 2}},
      {"x[0-9]y", "x1y\nx1z\n", {0}},
      // Sets of more than eight kinds of nibble row, tested by a superset.
      {"[^\x01\x12\x23\x34\x45\x56\x67]x", "\x01x\n\x81x\n\x02x\n\x92x\n\x93x\nax\n", {2, 4, 5}, true},
      {"x[\\n\x11\x22\x33\x44\x55\x66\x77]", "x\nx\r\nx\x8A\nx\x8D\nx\x91\nxa\n", {0, 1, 2, 4}},
  };
  run_cases(cases);
}

// The byte before a run that follows closures is one of theirs or the
// element's before them.
TEST(BlockEngineTest, RunsAfterClosures) {
  const std::string dots63 = repeated('.', 63);
  const std::string zeros63 = repeated('0', 63);
  const Case cases[] = {
      {"[0-9][0-9]*ms", "12ms\n1ms\nams\n1 ms\n", {0, 1}},
      {"x[ab]*$", "x\nxab\r\nxabc\nab\n", {0, 1}},
      {"ab*c*d", "ad\nabbd\nacd\nbd\n", {0, 1, 2}},
      // A closure that may take a line feed: not before another character.
      {"a[^x]*b", "ab\na\nb\nazzb\n", {0, 3}},
      // More closures than a bridge holds.
      {"xa*b*c*d*e*y", "xy\nxaby\nxey\nzy\n", {0, 1, 2}},
      // No element before the closures: no bridge.
      {"a*b", "b\nab\n\n", {0, 1}},
      {"^a*b", "b\naab\nxb\n", {0, 1}},
      {"^xa*b", "xb\nxaab\nzab\n", {0, 1}},
      // A run longer than the engine keeps: the byte before the closure is
      // the run's last, not the last it kept.
      {dots63 + "[eE][xX][qQ]*[zZ]", zeros63 + "exz\n" + zeros63 + "EXqz\n" + zeros63 + "eqz\n", {0, 1}},
      {dots63 + "[eE][xX][qQ]*$", zeros63 + "ex\n" + zeros63 + "exq\r\n" + zeros63 + "eq\n", {0, 1}},
      {dots63 + "ab[cd]c*x", zeros63 + "abdx\n" + zeros63 + "abcx\n" + zeros63 + "abx\n", {0, 1}},
  };
  run_cases(cases);
}

// The class engine takes a template with a character element outside a
// closure; when it is chosen (AUTO) it is given those with no literal
// factor, or one of a single byte where its sets are rarer.
TEST(BlockEngineTest, ClassEngineTakesRunsOfClasses) {
  struct Row {
    const char* expression;
    bool taken;
    bool chosen;
  };
  const Row rows[] = {
      {"[a-z][0-9][a-z]", true, true}, {"^[0-9]", true, true},    {"x[0-9]", true, true},
      {"[A-Z]*[0-9]$", true, true},    {"abc", true, false},      {"[a-z]", true, false},
      {"in[a-z]", true, true},         {"a*", false, false},      {"[a-z][0-9]*$", true, true},
      {"^", false, false},             {"$", false, false},       {"^$", false, false},
      {"[a-z]*x*", false, false},      {"a|[0-9]", false, false},
  };
  for (const Row& row : rows) {
    const Compiled compiled(row.expression, false);
    ASSERT_TRUE(compiled.legal()) << row.expression;
    const auto forced = make_block_engine(compiled.templates(), false, BYTE_CLASS_PER_RECORD);
    EXPECT_EQ(forced != nullptr, row.taken) << row.expression;
    const auto chosen = make_block_engine(compiled.templates(), false, std::nullopt);
    bool is_class = false;
    if (chosen != nullptr && forced != nullptr) {
      const BlockEngine& chosen_engine = *chosen;
      const BlockEngine& class_engine = *forced;
      is_class = typeid(chosen_engine) == typeid(class_engine);
    }
    EXPECT_EQ(is_class, row.chosen) << row.expression;
  }
}

// Where the factors of a set with more than literals stand nearly
// everywhere, the one automaton that answers each line is chosen; where
// they are rarer, or every template is its literal, it is not.
TEST(BlockEngineTest, DenseSetsAreAnswered) {
  struct Row {
    const char* expression;
    bool answered;
  };
  const Row rows[] = {
      {"t.e|s[a-z]*s|[Aa]n |the|of [a-z]", true},
      {"quokka|wom[a-z]*bat|[Nn]umbat", false},
      {"the|ed |of |an ", false},
  };
  const std::string data = "An end of the line is reached by the numbat, quokka and wombat.\n";
  for (const Row& row : rows) {
    const Compiled compiled(row.expression, false);
    ASSERT_TRUE(compiled.legal()) << row.expression;
    const auto engine = make_block_engine(compiled.templates(), false, std::nullopt);
    ASSERT_NE(engine, nullptr) << row.expression;
    const auto scratch = engine->make_scratch();
    ASSERT_NE(scratch, nullptr) << row.expression;
    const Candidate candidate = engine->find(data.data(), data.size(), 0, *scratch);
    EXPECT_EQ(candidate.start, 0u) << row.expression;
    EXPECT_EQ(candidate.answered, row.answered) << row.expression;
  }
}

TEST(BlockEngineTest, TextEndAndEveryLine) {
  const Case cases[] = {
      // 0x1A ends the input: no line from it on is handed to an engine,
      // and a line it cuts is no whole line (next() takes it).
      {"zz", "a\nzz\nb\x1Azz\nzz\nx\n", {1}},
      {"zz", "zz\x1A\nq\n", {}},
      {"q", "q\na\n\x1A\nb\nq\n", {0}},
      // Templates that match nearly every record.
      {"a*", "x\n\n\0\n"s, {0, 1}},
      {"^", "x\n\n", {0, 1}},
      {"^a*", "x\n\n", {0, 1}},
      {"[^]", "x\n\n", {0, 1}},
      {"b|a*", "x\n\n", {0, 1}},
      // A template that never matches leaves the others.
      {"a\\nb|c", "a\nb\nc\n", {2}},
  };
  run_cases(cases);
}

// An engine that stops at 0x1A is handed stretches that run on past one.
// Wherever the 0x1A stands (every offset of a few vectors from every line
// start, before a probe byte's offset, inside a candidate, right after a
// line feed, among the last bytes), a walk from any line start before it
// names its line or one before, and passes over no line that must be seen.
TEST(BlockEngineTest, AnEngineThatStopsAtTextEndNamesItsLine) {
  const std::string lines = "the quokka\n" + repeated('x', 140) + "\nQuo\nthe qu\nkka\n\n#define q\nthe q kk\n" +
                            repeated('y', 130) + "\nQuokka kkQ {qu\n";
  struct Probe {
    const char* expression;
    bool fold_case;
  };
  // First probe bytes at offset 0 and further in, folded, anchored; one
  // byte and two, which the scan takes in shorter steps; a probe byte rare
  // enough to lead the scan, first, second, folded.
  const Probe probes[] = {{"quokka", false}, {"the quokka", false}, {"QUOKKA", true}, {"^#define", false},
                          {"q", false},      {"QU", true},         {"Quokka", false}, {"kkQ", false},
                          {"{QU", true}};
  bool some_engine_stops = false;
  for (const Probe& probe : probes) {
    const Compiled compiled(probe.expression, probe.fold_case);
    ASSERT_TRUE(compiled.legal()) << probe.expression;
    for (const VectorLevel level : vector_levels_here()) for (const EngineKind& kind : ENGINES) {
      const auto engine = make_block_engine(compiled.templates(), probe.fold_case, kind.kind, level);
      if (engine == nullptr || !engine->stops_at_text_end()) continue;
      some_engine_stops = true;
      for (std::size_t at = 0; at < lines.size(); ++at) {
        // A scratch for each stretch: one string may take the last one's
        // place, and an engine may keep what it found in a stretch.
        const auto scratch = engine->make_scratch();
        ASSERT_NE(scratch, nullptr);
        std::string data = lines;
        data.insert(at, 1, TEXT_END);
        const Lines reference = reference_lines(data, compiled.templates(), probe.fold_case);
        const std::size_t end_line = reference.line_of(at);
        std::size_t must = end_line;  // the first line from each on to be seen
        for (std::size_t l = end_line + 1; l-- > 0;) {
          if (reference.must(l)) must = l;
          const std::size_t hit = engine->find(data.data(), data.size(), reference.starts[l], *scratch).start;
          ASSERT_GE(hit, reference.starts[l]);
          ASSERT_LE(reference.line_of(hit), must)
              << engine_name(kind, level) << ", " << probe.expression << ": from line " << l << " on "
              << quote_bytes(data);
        }
      }
    }
  }
  EXPECT_TRUE(some_engine_stops) << "the literal engine stops at 0x1A";
}

TEST(BlockEngineTest, ManyAlternatives) {
  std::string expression;
  for (int i = 0; i < 64; ++i) {
    if (i != 0) expression += '|';
    expression += 'w';
    expression += std::to_string(i * 7);
    expression += 'x';
  }
  std::string data;
  std::vector<std::size_t> expected;
  for (int l = 0; l < 300; ++l) {
    data.append("line w").append(std::to_string(l * 3)).append("x end\n");
    if (l * 3 % 7 == 0 && l * 3 / 7 < 64) expected.push_back(static_cast<std::size_t>(l));
  }
  const Case cases[] = {{expression, data, expected}};
  run_cases(cases);
}

// What an automaton of the templates themselves meets that a literal scan
// does not: sets where some template holds no literal, closures, negated
// classes that take the line feed, EOL before a CR LF, BOL where a record
// starts inside a long line, folding, and 64 templates at once.
TEST(BlockEngineTest, SetsWithoutALiteral) {
  const std::string a127 = repeated('a', 127);
  std::string many;  // 63 templates with a literal and one without
  std::string many_data;
  // Appends, not "w" + std::string: g++ 12 at -O3 warns falsely of the latter.
  for (int i = 0; i < 63; ++i) many.append("w").append(std::to_string(i * 7)).append("x|");
  many += "[#][#]";
  std::vector<std::size_t> many_expected;
  for (int l = 0; l < 200; ++l) {
    if (l % 50 == 49) {
      many_data += "a ## b\n";
    } else {
      many_data.append("line w").append(std::to_string(l * 3)).append("x end\n");
    }
    if (l % 50 == 49 || (l * 3 % 7 == 0 && l * 3 / 7 < 63)) many_expected.push_back(static_cast<std::size_t>(l));
  }
  const Case cases[] = {
      {"[a-z][0-9][a-z]|foo", "a1b\nfoo\nA1B\n11\nzz9q\n", {0, 1, 4}},
      {"x*|abc", "q\n\n\0\n"s, {0, 1}},
      {"a[0-9]*b|^c[^d]*e", "a123b\nab\na12\ncxxe\nxce\nc\ne\n", {0, 1, 3}},
      // A negated class takes the record's line feed, after CR LF too.
      {"x[^y]|.q", "x\nxy\nx\r\nqq\n", {0, 2, 3}},
      {"[^a]*$|zz", "a\n\r\n", {0, 1}},
      // EOL stands before a dropped CR.
      {"a*b$|[0-9]$", "b\r\n1\r\nb\rx\n1\r\r\n", {0, 1}},
      // A record starts every 127 characters, where BOL matches.
      {"^b|[0-9]z", a127 + "b\n" + "x1z\n" + repeated('a', 126) + "b\n", {0, 1}},
      {"^[b-c]|q[0-9]", a127 + "a" + "\n" + a127 + "c\n", {1}},
      // Every template anchored: the rest of a line where none can match
      // is passed over, but not a record inside a long line.
      {"^[0-9]x|^#[a-z]", "9x\n#a\nx#a\n" + a127 + "#b\n" + "y9x\n", {0, 1, 3}},
      // Folded, a raw letter stands for its capital.
      {"[a-c][0-9]|q*x", "b1\nX\nx\nd1\n", {0, 1, 2}, true},
      {"^[a-c]*$|z.", "AbC\nabd\nZ1\n", {0, 2}, true},
      {many, many_data, many_expected},
  };
  run_cases(cases);
}

// Caches too small for a set's states: cleared and filled again, and one
// cleared too often for what it scans gives up and names every line from
// there; either way no matching line is passed over.
TEST(BlockEngineTest, DfaCacheClearsAndGivesUp) {
  std::string expression;
  for (int i = 0; i < 40; ++i) {
    if (i != 0) expression += '|';
    expression += "[a-d]" + std::string(1, static_cast<char>('a' + i % 4)) + "[^" +
                  std::string(1, static_cast<char>('a' + i % 3)) + "]" + std::to_string(i % 10) + "*[a-d]$";
  }
  const Compiled compiled(expression, false);
  ASSERT_TRUE(compiled.legal());
  std::vector<TemplateShape> shapes;
  for (const Token* t : compiled.templates()) shapes.push_back(analyse_template(t));
  std::mt19937 random(20261224);
  std::string data;
  for (int l = 0; l < 3000; ++l) {
    const std::size_t length = random() % 40;
    for (std::size_t i = 0; i < length; ++i) data += "abcd0123\r"[random() % 9];
    data += '\n';
  }
  const Lines lines = reference_lines(data, compiled.templates(), false);
  struct Row {
    std::size_t cache_bytes;
    bool gives_up;
  };
  // The smallest keeps a few states; 32 KiB holds two thirds of the set's,
  // and is cleared some 20 times over this text, never too often.
  // The automaton that answers each line keeps fewer states (no done bit
  // outlives its step), and is held to its answers on every line of one
  // record, carriage returns among them.
  const Row rows[] = {{0, true}, {32 * 1024, false}, {DFA_CACHE_BYTES, false}};
  for (const bool answers : {false, true}) {
    for (const Row& row : rows) {
      const std::string context =
          "cache of " + std::to_string(row.cache_bytes) + " bytes" + (answers ? ", answering" : "");
      const auto engine = make_dfa_block_engine(shapes, false, best_vector_level(), row.cache_bytes,
                                                DFA_SHARED_GROWTH_BYTES, true, answers);
      ASSERT_NE(engine, nullptr) << context;
      const auto scratch = engine->make_scratch();
      ASSERT_NE(scratch, nullptr) << context;
      EXPECT_EQ(check_walks(*engine, *scratch, data, lines, TemplateBits{0}, context).gave_up, row.gives_up)
          << context;
    }
  }
  // Handed over where the answering one gives up, the automaton that names
  // lines takes the input on from the line it gave up at, and nothing is
  // given up; the next input starts with the first again. A line of few
  // states ("aabc" matches the first template) is answered by a cache of
  // the fewest states, which gives up on the text above.
  const auto handover = make_handover_block_engine(
      make_dfa_block_engine(shapes, false, best_vector_level(), 0, DFA_SHARED_GROWTH_BYTES, true, true),
      make_dfa_block_engine(shapes, false, best_vector_level()));
  ASSERT_NE(handover, nullptr);
  const auto scratch = handover->make_scratch();
  ASSERT_NE(scratch, nullptr);
  const std::string few = "aabc\n";
  EXPECT_TRUE(handover->find(few.data(), few.size(), 0, *scratch).answered) << "the first answers";
  EXPECT_FALSE(check_walks(*handover, *scratch, data, lines, TemplateBits{0}, "handed over").gave_up);
  EXPECT_FALSE(handover->find(few.data(), few.size(), 0, *scratch).answered) << "handed over";
  handover->start_input(*scratch);
  EXPECT_TRUE(handover->find(few.data(), few.size(), 0, *scratch).answered) << "a new input";
}

// A cache is judged at the size it may reach: one that other threads' caches
// keep small, having drawn the shared budget, is cleared at its size and
// never gives up (which sent a thread to the per-record loop and made two
// threads five times slower than one), while one at a bound of the same
// size of its own, cleared as often, does. A set of 64 templates of
// overlapping byte sets over lines of their bytes, whose states overflow a
// small cache every few hundred bytes.
TEST(BlockEngineTest, DfaCacheHeldSmallByTheBudgetGoesOn) {
  std::mt19937 random(20261231);
  std::string expression;
  std::vector<std::string> samples;  // a text each template matches
  const char* const sets[] = {"[a-d]", "[e-h]", "[aceg]", "[bdfh]"};
  for (int t = 0; t < 64; ++t) {
    if (t != 0) expression += '|';
    std::string& sample = samples.emplace_back();
    for (int c = 0; c < 14; ++c) {
      const char* const set = sets[random() % 4];
      expression += set;
      sample += set[1];
    }
    expression += "[0-3]";
    sample += '3';
  }
  const Compiled compiled(expression, false);
  ASSERT_TRUE(compiled.legal());
  std::vector<TemplateShape> shapes;
  for (const Token* t : compiled.templates()) shapes.push_back(analyse_template(t));
  std::string data;
  while (data.size() < 150 * 1024) {
    const std::size_t length = 20 + random() % 80;
    for (std::size_t i = 0; i < length; ++i) data += "abcdefgh 0123"[random() % 13];
    if (random() % 64 == 0) data += samples[random() % samples.size()];
    data += '\n';
  }
  const Lines lines = reference_lines(data, compiled.templates(), false);
  struct Row {
    const char* what;
    std::size_t cache_bytes;
    std::size_t growth_bytes;
    bool second_too;  // a second scratch walks after the first, which holds what it drew
    bool gives_up;
  };
  const Row rows[] = {
      {"no budget to grow by", DFA_CACHE_BYTES, 0, false, false},
      {"the budget drawn by another thread's cache", DFA_CACHE_BYTES, DFA_CACHE_BYTES - DfaCache::START_BYTES, true,
       false},
      {"a bound of its own as small", DfaCache::START_BYTES, DFA_SHARED_GROWTH_BYTES, false, true},
  };
  for (const Row& row : rows) {
    const auto engine = make_dfa_block_engine(shapes, false, best_vector_level(), row.cache_bytes, row.growth_bytes);
    ASSERT_NE(engine, nullptr) << row.what;
    const auto first = engine->make_scratch();
    ASSERT_NE(first, nullptr) << row.what;
    bool gave_up = check_walks(*engine, *first, data, lines, TemplateBits{0}, row.what).gave_up;
    const auto second = row.second_too ? engine->make_scratch() : nullptr;
    if (row.second_too) {
      ASSERT_NE(second, nullptr) << row.what;
      EXPECT_FALSE(gave_up) << row.what << ": the first cache grew to its bound";
      gave_up = check_walks(*engine, *second, data, lines, TemplateBits{0}, row.what + std::string(", second")).gave_up;
    }
    EXPECT_EQ(gave_up, row.gives_up) << row.what;
  }
}

// A group whose walks drop too few lines rests, its templates taken as the
// multi-literal automaton names them: lines of an anchored factor that all
// match, then lines where the factor stands inside (no match), then
// matches again, with a template of a plain literal beside it. No stretch of them may be passed
// over, resting or not.
TEST(BlockEngineTest, ChainGroupsRestAndWalkAgain) {
  const Compiled compiled("^ab[0-9]*c|q[a-z]z|xyzzy", false);
  ASSERT_TRUE(compiled.legal());
  std::vector<TemplateShape> shapes;
  for (const Token* t : compiled.templates()) shapes.push_back(analyse_template(t));
  std::string data;
  for (int round = 0; round < 2; ++round) {
    for (int l = 0; l < 3000; ++l) data += "ab" + std::to_string(l) + "c\n";
    for (int l = 0; l < 3000; ++l) data += l % 50 == 0 ? "xyzzy\n" : "- ab1c qa1z\n";
  }
  const Lines lines = reference_lines(data, compiled.templates(), false);
  const std::size_t order[] = {1, 0};
  for (const EnginePlan first : {VECTORSCAN_EXACT, MULTI_LITERAL_EXACT}) {
  if (!block_engine_available(first)) continue;
  for (const std::size_t group : {std::size_t{1}, std::size_t{2}}) {
    const auto engine = make_confirmed_block_engine(make_block_engine(compiled.templates(), false, first), shapes,
                                                    order, false, best_vector_level(), group);
    ASSERT_NE(engine, nullptr);
    const auto scratch = engine->make_scratch();
    ASSERT_NE(scratch, nullptr);
    const Walk walk = check_walks(*engine, *scratch, data, lines, TemplateBits{0},
                                  "groups of " + std::to_string(group));
    EXPECT_GT(walk.named, 0u) << "no group rested: every line named needed a look";
  }
  }
}

// Sets of literals on which vectorscan 5.4.9 alone misses a match that
// stands 64 bytes or more into its scan (found by the whole-run sweep on
// threads, where a stretch is a line or two): every engine must name it.
TEST(BlockEngineTest, LiteralsFarIntoTheScan) {
  const std::string y64 = repeated('y', 64);
  const Case cases[] = {
      {"ar|a", y64 + "a\n", {0}},
      {"ar|a", y64 + "ar\n", {0}},
      {"ar|a", repeated('x', 126) + "a\n", {0}},
      {"x|xy", y64 + "x\n", {0}},
      {"abc|b", y64 + "b\n" + y64 + "\n", {0}},
      {"a|ar", y64 + "\n" + y64 + "ya\n", {1}},
      {"99|9cc|\\s9", repeated('q', 200) + " 9\n", {0}, true},
      {"bxxbbbb|x|xbxbb", repeated('q', 100) + "x\n", {0}},
  };
  run_cases(cases);
}

// More candidate lines than a batch holds: the scan must go on where the
// full batch stopped, at a line start, and keep ^ right.
TEST(BlockEngineTest, MoreCandidatesThanOneBatch) {
  for (const std::string expression : {"ab", "^ab", "ab$"}) {
    std::string data;
    std::vector<std::size_t> expected;
    for (std::size_t l = 0; l < 20000; ++l) {
      const bool hit = l % 3 != 1;
      data += hit ? "ab\n" : "ba\n";
      if (hit) expected.push_back(l);
    }
    const Case cases[] = {{expression, data, expected}};
    run_cases(cases);
  }
}

// A stretch on which vectorscan 5.4.9 missed the last line's match of
// c[-z\x8a]*\x0d?\x0a (from a random whole run): the line feed now takes
// another form, and every engine must name that line.
TEST(BlockEngineTest, LineFeedAfterAClassClosure) {
  const char raw[] = "b0byz\xc3""bycbczy \x0d""cybcx A\xc2""A ByAxbbBAx xBccB\x0d""c c xbb0baB\x0d""BcAbBc\x0d""acAab azxaBz Bbb \x00""ca AxyycAbBbcacc 0cyyBBzbc\x00""bbybAB\x0d""yBcaaxA A\x0d""\x0a""ac\x0a""";
  const std::string data(raw, sizeof raw - 1);
  const Case cases[] = {{"c[z\\n-]*$", data, {1}}};
  run_cases(cases);
}

// The same buffer may hold a new stretch of the same size; a call that does
// not move on must look at the bytes again. A new buffer or a new size is a
// new stretch, wherever the call starts.
TEST(BlockEngineTest, NewStretchInTheSameBuffer) {
  const Compiled compiled("abc", false);
  for (const VectorLevel level : vector_levels_here()) for (const EngineKind& kind : ENGINES) {
    if (!available(kind.kind) || !level_matters(kind.kind, level)) continue;
    const auto engine = make_block_engine(compiled.templates(), false, kind.kind, level);
    ASSERT_NE(engine, nullptr) << kind.name;
    const auto scratch = engine->make_scratch();
    ASSERT_NE(scratch, nullptr) << kind.name;
    std::string data = "xyz\nqqq\nabc\n";
    EXPECT_EQ(engine->find(data.data(), data.size(), 0, *scratch).start, 8u) << kind.name;
    data = "xyz\nabc\nqqq\n";
    EXPECT_LE(engine->find(data.data(), data.size(), 0, *scratch).start, 4u) << kind.name;
    EXPECT_GE(engine->find(data.data(), data.size(), 4, *scratch).start, 4u) << kind.name;
    data = "xyz\nqqq\nzzz\n";
    EXPECT_EQ(engine->find(data.data(), data.size(), 4, *scratch).start, data.size()) << kind.name;
    data = "abc\nqqq\nzzz\n";
    EXPECT_EQ(engine->find(data.data(), data.size(), 0, *scratch).start, 0u) << kind.name;
    // Another buffer of the same size, asked from further on than the last.
    const std::string other = "qqq\nqqq\nabc\n";
    EXPECT_EQ(engine->find(other.data(), other.size(), 4, *scratch).start, 8u) << kind.name;
    // And one of another size in the same place.
    std::string grown;
    grown.reserve(64);
    grown = "abc\nqqq\nqqq\nqqq\n";
    EXPECT_EQ(engine->find(grown.data(), grown.size(), 0, *scratch).start, 0u) << kind.name;
    grown = "qqq\nqqq\nabc\nqqq\nqqq\n";
    EXPECT_EQ(engine->find(grown.data(), grown.size(), 4, *scratch).start, 8u) << kind.name;
  }
}

// Random expressions over the elements that matter, on random lines of a
// small alphabet of bytes that matter, with a fixed seed. Now and then an
// alternative starts with a run about as long as an engine keeps (mostly
// dots) that its elements go on, before a closure or the end of the line;
// such a template seldom fits random bytes, so a line made to match it,
// byte by byte, joins the others.
TEST(BlockEngineTest, RandomSweep) {
  struct Element {
    const char* text;
    const char* fits;  // bytes it takes; none: any byte of a line
  };
  static const Element ELEMENTS[] = {
      {"a", "a"},       {"b", "b"},         {"A", "A"},     {".", ""},       {"[ab]", "ab"}, {"[^a]", "b-"},
      {"[a-b]", "ab"},  {"\\n", "\n"},     {"\\r", "\r"}, {"[\xE1]", "a\xE1"}, {"[^\\n]", ""}, {"\\[", "["},
      {"-", "-"},       {"[^]", ""},        {"[-a]", "-a"}, {"\xE1", "\xE1"},
  };
  static constexpr char BYTES[] = {'a', 'b', 'A', '\n', '\r', '\0', '\x1A', '\xE1', '[', '-'};
  static constexpr std::string_view LINE_BYTES = "abA\r\xE1[-";
  std::mt19937 random(20261223);
  const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto fitting = [&](const Element& element) {
    const std::string_view fits = *element.fits != 0 ? std::string_view(element.fits) : LINE_BYTES;
    return fits[below(fits.size())];
  };
  for (int round = 0; round < 1500; ++round) {
    std::string expression;
    std::string matching;  // a line that holds a match of a long run's alternative
    const std::size_t alternatives = 1 + below(3);
    for (std::size_t alt = 0; alt < alternatives; ++alt) {
      if (alt != 0) expression += '|';
      const bool anchored = below(4) == 0;
      if (anchored) expression += '^';
      const bool long_run = below(4) == 0 && matching.empty();
      std::string fit;
      if (long_run) {
        for (std::size_t e = 62 + below(2); e > 0; --e) {
          expression += '.';
          fit += fitting(ELEMENTS[3]);
        }
        for (int e = 0; e < 2; ++e) {
          const Element& element = ELEMENTS[below(std::size(ELEMENTS))];
          expression += element.text;
          fit += fitting(element);
        }
      }
      const std::size_t elements = 1 + below(4);
      for (std::size_t e = 0; e < elements; ++e) {
        const Element& element = ELEMENTS[below(std::size(ELEMENTS))];
        expression += element.text;
        if (below(3) == 0) {
          expression += '*';
          for (std::size_t n = below(3); n > 0; --n) fit += fitting(element);
        } else {
          fit += fitting(element);
        }
      }
      const bool ends_line = below(4) == 0;
      if (ends_line) expression += '$';
      if (long_run) {
        if (!anchored) matching += std::string(below(30), 'b');
        matching += fit;
        if (!ends_line) matching += std::string(below(30), 'A');
        matching += '\n';
      }
    }
    const bool fold_case = below(3) == 0;
    std::string data;
    const bool text_end = below(8) == 0;
    const std::size_t line_count = 1 + below(12);
    for (std::size_t l = 0; l < line_count; ++l) {
      const std::size_t length = below(4) == 0 ? 100 + below(200) : below(8);
      for (std::size_t i = 0; i < length; ++i) {
        char c = BYTES[below(std::size(BYTES))];
        if (c == '\n' || (c == '\x1A' && !text_end)) c = 'a';
        if (c == '\x1A' && below(20) != 0) c = 'b';
        data += c;
      }
      if (below(4) == 0) data += '\r';
      data += '\n';
      if (l == 0) data += matching;
    }
    const Compiled compiled(expression, fold_case);
    if (!compiled.legal()) continue;
    const std::string stretch = handed(data);
    const Lines lines = reference_lines(stretch, compiled.templates(), fold_case);
    const std::string context =
        quote_bytes(expression) + (fold_case ? " (folded) on " : " on ") + quote_bytes(data) + " round " + std::to_string(round);
    // PERF: the pairs only tests force take every fifth round, so that the
    // sweep under the sanitizers stays about as long as it was.
    check_engines(compiled.templates(), fold_case, stretch, lines, context, round % 5 == 0);
    if (HasFailure()) return;
  }
}

// The multi-literal scans take every set of templates that each hold a
// literal, and no set in which one holds none: that set stays on the
// per-record path. Vectorscan's also declines a literal of 0x1A, its
// sentinel's byte; ours takes it.
TEST(BlockEngineTest, MultiLiteralScansTakeTemplatesWithALiteral) {
  struct Row {
    const char* expression;
    bool taken;
    bool vectorscan_takes;
  };
  const Row rows[] = {
      {"a", true, true},       {"a|b", true, true},          {"^ab$|x*y", true, true}, {"a\\nb|c", true, true},
      {"^", false, false},     {"$", false, false},          {"a*|b", false, false},   {"[ab]|c", false, false},
      {"\\n", false, false}, {"[^\\n]*x|.", false, false}, {"a\x1A" "b|c", true, false},
  };
  for (const Row& row : rows) {
    for (const bool fold_case : {false, true}) {
      const Compiled compiled(row.expression, fold_case);
      EXPECT_EQ(make_block_engine(compiled.templates(), fold_case, MULTI_LITERAL_EXACT) != nullptr,
                row.taken)
          << row.expression;
      if (!block_engine_available(VECTORSCAN_EXACT)) continue;
      EXPECT_EQ(make_block_engine(compiled.templates(), fold_case, VECTORSCAN_EXACT) != nullptr,
                row.vectorscan_takes)
          << row.expression;
    }
  }
}

// A line an engine names exactly has for bits the templates whose factor
// it holds; where each is its factor alone and the line one record, those
// are the templates that match (check_walks holds every engine to that):
// duplicates, one factor inside another, lines either side of a record's
// length with and without a CR before the LF, zero bytes, folding.
TEST(BlockEngineTest, ExactNamesOnLinesOfOneRecord) {
  const std::string x125 = repeated('x', 125);
  const Case cases[] = {
      {"ab|ab|b", "ab\nb\nxa\nba\n", {0, 1, 3}},
      {"abc|b|bc|c", "abc\nb\nbcx\nac\nxyz\n", {0, 1, 2, 3}},
      {"x*ab|cd", "ab\ncd\nxx\n", {0, 1}},
      {"a|b", "a\r\nb\r\r\nc\r\n", {0, 1}},
      // 127 characters and the LF: the LF is a record of its own.
      {"ab|z", x125 + "ab\n" + x125 + "zab\n" + x125 + "ab\r\n" + x125 + "zab\r\n", {0, 1, 2, 3}},
      {"b|z", "\0b\nzb\0\nab\n"s, {1, 2}},
      {"AB|B", "ab\nxb\nAb\n", {0, 1, 2}, true},
      {"\xE1|a", "\xE1\n\xC1\na\n", {0, 2}},
  };
  run_cases(cases);
}

// The multi-literal scan's own edges, held to the per-record step by every
// engine: more literals than buckets, sharing first bytes; literals of one
// and two bytes beside longer ones (their later probes take any byte);
// literals that are prefixes of each other; a literal that ends at the
// stretch's last line feed; folding of a bucket's letters; a high byte.
TEST(BlockEngineTest, LiteralsInBuckets) {
  std::string many;  // 20 literals, all starting "ab"
  std::string data;
  std::vector<std::size_t> expected;
  for (int i = 0; i < 20; ++i) {
    const std::string literal = "ab" + std::string(1, static_cast<char>('c' + i)) + static_cast<char>('A' + i);
    many += (i != 0 ? "|" : "") + literal;
    data += i % 3 == 0 ? "-" + literal + "-\n" : literal.substr(0, 3) + "z\n";
    if (i % 3 == 0) expected.push_back(static_cast<std::size_t>(i));
  }
  const Case cases[] = {
      {many, data, expected},
      {"a|bc|def", "xa\nbxc\nbc\nde\ndef\nzzz\n", {0, 2, 4}},
      {"q|abcdef|abc|ab", "ab\nabd\nabcde\nabcdefg\nq\nba\n", {0, 1, 2, 3, 4}},
      {"xyz|yz", "aaxy\naayz\n", {1}},
      {"xyz|yz|zz", "y\nxyz\n", {1}},
      {"MNO|PQR|ST", "mno\nxpQr\nsT\nmn\n", {0, 1, 2}, true},
      {"\xE1\xE2|\xE1", "\xC1\n\xE1\n\xE1\xE2\n", {1, 2}},
  };
  run_cases(cases);
}

// Each literal of a set that fits the buckets is probed at its rarest
// window, which may stand inside it or at its end, and is confirmed from
// there back to its start: the windows' bytes where the literal would
// start before the stretch or run past it; a window met on lines of
// the common bytes before it; literals shorter than the windows beside
// them; a run of one byte, which a window is kept off; folding.
TEST(BlockEngineTest, LiteralsAtTheirRarestWindows) {
  const std::string a100 = repeated('a', 100);
  const Case cases[] = {
      // Windows at the end ('aab', 'aac'): lines of a hold none; a literal
      // at the stretch's first byte and at its last line feed.
      {"aaaaaaab|aaaaaaac", "aaaaaaab\n" + a100 + "\n" + a100 + "b\naab\nxaaaaaaac\n", {0, 2, 4}},
      // 'jqx' three bytes in: its bytes at the stretch's start and after a
      // line feed start no literal.
      {"eeejqx|vvvz", "jqx\neejqx\neeejqx\nejqx\nvvz\n", {2}},
      // A literal of one byte beside literals windowed inside.
      {"q|wwwwkz|mmmmkz", "wwwkz\nq\nmmmmkz\nwwwwkzq\n", {1, 2, 3}},
      // Eight literals whose common part runs over every line.
      {"alphaX|alphaY|alphaZ|alphaW|alphaV|alphaU|alphaT|alphaS",
       "alpha beta alphaQ\nxalphaTx\nalphaalphaS\nalph aX\n", {1, 2}},
      {"Xalpha|Yalpha|Zalpha", "Xalph\nalpha\nZalpha\n", {2}},
      // Indented words: the window is kept off the run of blanks.
      {"    if (|    for (|    return ", "  if (\n    if (x)\n        return 0;\n\treturn \n", {1, 2}},
      {"AAAAAAQB|AAAAAAQC|ZZZZQ", "aaaaaaqb\nAAAAAAQc\naaaaaaq\nzzzzq\nZZZQ\n", {0, 1, 3}, true},
  };
  run_cases(cases);
}

// The cost model weighs what the bucket scan's windows let through: a set
// whose literals each have a rare window keeps the scan, however common
// their other bytes; literals of one byte waste no candidate, common as
// they are; a set whose rarest windows are common (blanks between the
// commonest letters) goes to vectorscan, or without it stays with the
// scan, whose cost is still under the automaton's; more literals than
// buckets never take it.
TEST(BlockEngineTest, CostModelWeighsTheBucketScansCandidates) {
  struct Row {
    const char* expression;
    bool beside_vectorscan;  // the scan is chosen where vectorscan runs
    bool alone;              // and where it does not
  };
  const Row rows[] = {
      {"aaaaaaaab|aaaaaaaac|aaaaaaaad|aaaaaaaae|aaaaaaaaf|aaaaaaaag|aaaaaaaah|aaaaaaaai", true, true},
      {"alphaX|alphaY|alphaZ|alphaW|alphaV|alphaU|alphaT|alphaS", true, true},
      {"refused|denied|Killed", true, true},
      {"e|t", true, true},
      {"e t e|a o a|e o e|t a t|o e o|a e a|t o t|i e i", false, true},
      {"ab|cd|ef|gh|ij|kl|mn|op|qr", false, false},
  };
  for (const Row& row : rows) {
    const Compiled compiled(row.expression, false);
    ASSERT_TRUE(compiled.legal()) << row.expression;
    std::vector<TemplateShape> shapes;
    for (const Token* t : compiled.templates()) shapes.push_back(analyse_template(t));
    const std::optional<double> cost = multi_literal_scan_cost(shapes, false);
    const bool own_alone = cost.has_value() && *cost <= OWN_SCAN_MOST;
    EXPECT_EQ(own_alone, row.alone) << row.expression << ": " << cost.value_or(-1);
    EXPECT_EQ(cost.has_value() && *cost <= OWN_SCAN_MOST_BESIDE_VECTORSCAN, row.beside_vectorscan)
        << row.expression << ": " << cost.value_or(-1);
    const PlanChoice choice = choose_plans(shapes, false);
    ASSERT_GE(choice.count, 1u) << row.expression;
    const bool own = vectorscan_runs() ? row.beside_vectorscan : row.alone;
    EXPECT_EQ(choice.plans[0].prefilter == Prefilter::MULTI_LITERAL, own) << row.expression;
  }
}

// The scan the cost model chose gives way as it runs where its candidates
// cost more than the other engine would: here at once (at no cost at
// all, after a byte), so that every stretch is partly its and partly the
// other's, and each line still named as the per-record step says; each
// input starts again on the scan.
TEST(BlockEngineTest, MultiLiteralScanTurnsToTheOtherEngine) {
  const Compiled compiled("aaab|aaac|xy", false);
  std::vector<TemplateShape> shapes;
  for (const Token* t : compiled.templates()) shapes.push_back(analyse_template(t));
  std::string data;
  for (int i = 0; i < 40; ++i) data += i % 7 == 3 ? "aaaab xy\n" : i % 5 == 1 ? "xxy\n" : "aaaaaa\n";
  const Lines lines = reference_lines(data, compiled.templates(), false);
  const TemplateBits decided = 7;
  for (const VectorLevel level : vector_levels_here()) {
    for (const bool vectorscan : {false, true}) {
      if (vectorscan && !block_engine_available(VECTORSCAN_EXACT)) continue;
      const std::string context = std::string(vectorscan ? "to vectorscan" : "to the automaton") + " at " +
                                  std::string(vector_level_name(level));
      MultiLiteralTurn turn;
      turn.make_rest = vectorscan ? [](std::span<const Token* const> t, bool fold_case, VectorLevel l) {
        return make_block_engine(t, fold_case, VECTORSCAN_EXACT, l);
      } : [](std::span<const Token* const> t, bool fold_case, VectorLevel l) {
        return make_block_engine(t, fold_case, EnginePlan{Prefilter::BYTE_PAIR, Confirmation::AUTOMATON}, l);
      };
      turn.judged_after = 1;
      struct Traced final : TraceSink {
        std::string text;
        void trace_line(std::string_view line) override { text += line; }
      } traced;
      install_trace(&traced);
      const auto engine = make_multi_literal_block_engine(shapes, false, level, turn);
      ASSERT_NE(engine, nullptr) << context;
      const auto scratch = engine->make_scratch();
      ASSERT_NE(scratch, nullptr) << context;
      for (int input = 0; input < 2; ++input) {
        engine->start_input(*scratch);
        check_walks(*engine, *scratch, data, lines, decided, context);
        // The automaton names a line for templates it has not confirmed
        // (not exactly), which the scan never does.
        if (!vectorscan) {
          EXPECT_FALSE(engine->find(data.data(), data.size(), 0, *scratch).exact) << context;
        }
      }
      engine->start_input(*scratch);
      EXPECT_TRUE(engine->find(data.data(), data.size(), 0, *scratch).exact) << context;
      install_trace(nullptr);
      EXPECT_NE(traced.text.find("trace: multi-literal scan: the other engine takes the rest"), std::string::npos)
          << context << ": " << traced.text;
    }
  }
}

// Which templates a line of one record decides by their factor: those that
// are their factor alone, with no CR, nothing anchored, no line feed.
TEST(BlockEngineTest, FactorDecidesPlainLiteralsAlone) {
  struct Row {
    const char* expression;
    bool decided;
  };
  const Row rows[] = {
      {"ab", true},     {"x*ab", true},  {"a*b*cd", true}, {"\xE1" "b", true},
      {"^ab", false},   {"ab$", false},  {"a\\r", false}, {"a\\n", false},
      {"a.b", false},   {"ab*", false},  {"[ab]", false},  {"ab[c]", false},
  };
  for (const Row& row : rows) {
    for (const bool fold_case : {false, true}) {
      const Compiled compiled(row.expression, fold_case);
      ASSERT_TRUE(compiled.legal()) << row.expression;
      EXPECT_EQ(factor_decides(analyse_template(compiled.first()), fold_case), row.decided) << row.expression;
    }
  }
  // A hand-made template with a small letter under folding: a folded record
  // never holds one, though a caseless scan takes it.
  Token small{TokenType::LITCHAR, 'a', nullptr, nullptr, 1, 0};
  EXPECT_TRUE(factor_decides(analyse_template(&small), false));
  EXPECT_FALSE(factor_decides(analyse_template(&small), true));
}

// Every pair that can be forced is built where it takes the templates (a
// pair that declined everywhere would leave the tables untested), and its
// confirmation shows in its answer: a per-record confirmation never names a
// line exactly, while the exact prefilters name a line of their factor
// exactly with or without an automaton, which takes nothing away there.
TEST(BlockEngineTest, EveryPlanIsBuiltAndConfirmsAsItSays) {
  using P = Prefilter;
  using C = Confirmation;
  struct Row {
    EnginePlan plan;
    const char* expression;
    bool exact;  // whether the line "xx abc\n" is named exactly
    bool answered = false;  // and answered
  };
  const Row rows[] = {
      {{P::LITERAL, C::EXACT}, "abc", true},
      {{P::LITERAL, C::PER_RECORD}, "abc", false},
      {{P::LITERAL, C::AUTOMATON}, "abc", true},
      {{P::BYTE_CLASS, C::PER_RECORD}, "[a-c]b[c]", false},
      {{P::BYTE_CLASS, C::AUTOMATON}, "[a-c]b[c]", false},
      {{P::MULTI_LITERAL, C::EXACT}, "abc|zz", true},
      {{P::MULTI_LITERAL, C::PER_RECORD}, "abc|zz", false},
      {{P::MULTI_LITERAL, C::AUTOMATON}, "abc|zz", true},
      {{P::VECTORSCAN, C::EXACT}, "abc|zz", true},
      {{P::VECTORSCAN, C::PER_RECORD}, "abc|zz", false},
      {{P::VECTORSCAN, C::AUTOMATON}, "abc|zz", true},
      {{P::BYTE_PAIR, C::AUTOMATON}, "abc|^x.*y|zz", false},
      {{P::NONE, C::AUTOMATON}, "abc|^x.*y|zz", false},
      {{P::BYTE_PAIR, C::EXACT}, "abc|^x.*y|zz", false, true},
      {{P::NONE, C::EXACT}, "abc|^x.*y|zz", false, true},
  };
  ASSERT_EQ(std::size(rows), std::size(ENGINE_PLANS));
  const std::string data = "no match\nxx abc\nzz\n";
  for (const Row& row : rows) {
    const std::string name = plan_name(row.plan);
    EXPECT_TRUE(std::find(std::begin(ENGINE_PLANS), std::end(ENGINE_PLANS), row.plan) != std::end(ENGINE_PLANS))
        << name;
    if (!block_engine_available(row.plan)) continue;
    const Compiled compiled(row.expression, false);
    ASSERT_TRUE(compiled.legal()) << row.expression;
    const auto engine = make_block_engine(compiled.templates(), false, row.plan);
    ASSERT_NE(engine, nullptr) << name;
    const auto scratch = engine->make_scratch();
    ASSERT_NE(scratch, nullptr) << name;
    const Candidate candidate = engine->find(data.data(), data.size(), 0, *scratch);
    EXPECT_EQ(candidate.start, 9u) << name;
    EXPECT_EQ(candidate.end, 16u) << name;
    EXPECT_FALSE(candidate.gave_up) << name;
    EXPECT_EQ(candidate.exact, row.exact) << name;
    EXPECT_EQ(candidate.answered, row.answered) << name;
  }
  // The pairs no engine is: the per-record path serves them.
  const Compiled literal("abc", false);
  for (const EnginePlan plan : {EnginePlan{P::BYTE_CLASS, C::EXACT}, EnginePlan{P::BYTE_PAIR, C::PER_RECORD},
                                EnginePlan{P::NONE, C::PER_RECORD}}) {
    EXPECT_EQ(make_block_engine(literal.templates(), false, plan), nullptr) << plan_name(plan);
  }
}

// Hand-made chains outside the template invariants are declined by every
// engine, so that the per-record step reports what it reports on them.
TEST(BlockEngineTest, EnginesDeclineBrokenChains) {
  Token tail{TokenType::LITCHAR, 'a', nullptr, nullptr, 2, 1};
  Token escape{TokenType::ESCAPE, 0, nullptr, &tail, 1, 0};
  Token dangling{TokenType::CLOSURE, 0, nullptr, nullptr, 3, 0};
  Token bol_after{TokenType::BOL, 0, nullptr, nullptr, 5, 1};
  Token before_bol{TokenType::LITCHAR, 'a', nullptr, &bol_after, 4, 0};
  for (const Token* first : {&escape, &dangling, &before_bol}) {
    const Token* const list[] = {first};
    for (const EngineKind& kind : ENGINES) EXPECT_EQ(make_block_engine(list, false, kind.kind), nullptr) << kind.name;
  }
}

// Threads share one engine, each with a scratch of its own: several walks
// at once over stretches of their own give the answers of a walk alone (and
// under ThreadSanitizer, no walk touches what another does).
TEST(BlockEngineTest, ThreadsShareAnEngine) {
  struct Row {
    const char* expression;
    EnginePlan kind;
  };
  const Row rows[] = {{"abc", EnginePlan{Prefilter::LITERAL, Confirmation::EXACT}},
                      {"abc|^x.*y|zz", VECTORSCAN_EXACT},
                      {"abc|^x.*y|zz", EnginePlan{Prefilter::BYTE_PAIR, Confirmation::AUTOMATON}},
                      {"abc|^x.*y|zz", EnginePlan{Prefilter::BYTE_PAIR, Confirmation::EXACT}},
                      {"abc|^x.*y|zz", EnginePlan{Prefilter::VECTORSCAN, Confirmation::AUTOMATON}},
                      {"abc|^x.*y|zz", MULTI_LITERAL_EXACT},
                      {"abc|^x.*y|zz", EnginePlan{Prefilter::MULTI_LITERAL, Confirmation::AUTOMATON}}};
  constexpr std::size_t THREADS = 4;
  for (const Row& row : rows) {
    if (!block_engine_available(row.kind)) continue;
    const Compiled compiled(row.expression, false);
    ASSERT_TRUE(compiled.legal());
    const auto engine = make_block_engine(compiled.templates(), false, row.kind);
    ASSERT_NE(engine, nullptr) << row.expression;
    // Each thread its own stretch: candidates at other places, in batches
    // that fill up at other lines.
    std::vector<std::string> stretches(THREADS);
    std::vector<Lines> lines;
    for (std::size_t t = 0; t < THREADS; ++t) {
      for (std::size_t l = 0; l < 12000; ++l) {
        stretches[t] += l % (t + 2) == 0 ? "xabcx\n" : l % (t + 3) == 0 ? "zz xay\n" : "no match here\n";
      }
      lines.push_back(reference_lines(stretches[t], compiled.templates(), false));
    }
    std::vector<std::vector<std::size_t>> named(THREADS);  // the lines each walk named
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        const auto scratch = engine->make_scratch();
        if (scratch == nullptr) return;
        const std::string& data = stretches[t];
        for (std::size_t from = 0; from < data.size();) {
          const Candidate candidate = engine->find(data.data(), data.size(), from, *scratch);
          named[t].push_back(lines[t].line_of(candidate.start));
          if (candidate.start >= data.size()) break;
          from = candidate.end;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < THREADS; ++t) {
      SCOPED_TRACE(std::string(row.expression) + ", thread " + std::to_string(t));
      // No line here holds a factor and no match: the walk names exactly
      // the matching lines, then the end.
      std::vector<std::size_t> expected = must_lines(lines[t]);
      expected.push_back(lines[t].count());
      EXPECT_EQ(named[t], expected);
    }
  }
}

}  // namespace
}  // namespace trawl
