// A block engine and its scratch with each nothrow allocation of their
// building failing in turn: every failure the program meets must come back
// as no engine or no scratch (and the search then stays on the per-record
// path), never as an engine that goes on without its memory. The program
// takes memory with new (std::nothrow) alone, so this executable replaces
// those two operators with ones that count the allocations and fail the one
// asked for. Vectorscan's compiler takes some that way too and copes with a
// failure (a sort without its buffer): an engine built through one must
// still name exactly the lines a whole one names.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "match/block/make_block_engine.h"
#include "testing/templates.h"

namespace {

// Test-only, and one thread: the nothrow allocations made while `counting`,
// and the one of them (numbered from 0) that gives none.
bool counting = false;
std::size_t allocations = 0;
std::size_t fail_at = SIZE_MAX;

bool fails_now() {
  if (!counting) return false;
  return allocations++ == fail_at;
}

// Under valgrind, whose preloaded allocator stands in for these operators
// in the libraries' calls.
bool under_valgrind() {
  const char* const preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

}  // namespace

// An allocation that fails for real ends the test run, which is what a
// test wants of it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return fails_now() ? nullptr : ::operator new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return fails_now() ? nullptr : ::operator new[](size);
}

namespace trawl {
namespace {

struct Built {
  std::unique_ptr<const BlockEngine> engine;
  std::unique_ptr<BlockScratch> scratch;
};

// The engine of `kind` for `templates`, and its scratch, with the nothrow
// allocation numbered `fail` failing; `allocations` then counts them all.
Built build(std::span<const Token* const> templates, std::optional<EnginePlan> kind, std::size_t fail) {
  allocations = 0;
  fail_at = fail;
  counting = true;
  Built built;
  built.engine = make_block_engine(templates, false, kind);
  if (built.engine != nullptr) built.scratch = built.engine->make_scratch();
  counting = false;
  return built;
}

// The starts of the lines `built` names in `stretch`, walked as the
// search walks it.
std::vector<std::size_t> named_lines(const Built& built, const std::string& stretch) {
  std::vector<std::size_t> lines;
  for (std::size_t from = 0; from < stretch.size();) {
    const Candidate candidate = built.engine->find(stretch.data(), stretch.size(), from, *built.scratch);
    if (candidate.start >= stretch.size()) break;
    lines.push_back(candidate.start);
    from = candidate.end;
  }
  return lines;
}

// Fails each allocation of building `expression`'s engine of `kind` and
// its scratch in turn. On `stretch` the whole engine names `expected`.
void fail_each_allocation(const char* expression, std::optional<EnginePlan> kind, const std::string& stretch,
                          const std::vector<std::size_t>& expected) {
  SCOPED_TRACE(expression);
  const testing::CompiledExpression compiled(expression);
  ASSERT_TRUE(compiled.legal());
  const Built whole = build(compiled.templates(), kind, SIZE_MAX);
  ASSERT_NE(whole.engine, nullptr);
  ASSERT_NE(whole.scratch, nullptr);
  const std::size_t count = allocations;
  // Under valgrind (tests/valgrind.sh) its own allocator stands in for
  // every operator new, these included, so nothing here can fail one.
  if (count == 0 && under_valgrind()) GTEST_SKIP() << "valgrind's allocator stands in for operator new here";
  EXPECT_GE(count, 2u) << "the engine and its scratch are allocated";
  EXPECT_EQ(named_lines(whole, stretch), expected);
  std::size_t declined = 0;
  for (std::size_t fail = 0; fail < count; ++fail) {
    const Built built = build(compiled.templates(), kind, fail);
    if (built.engine == nullptr || built.scratch == nullptr) {
      ++declined;
      continue;
    }
    EXPECT_EQ(named_lines(built, stretch), expected) << "allocation " << fail << " failed";
  }
  // At least the engine's own allocation and its scratch's are the program's.
  EXPECT_GE(declined, 2u);
}

const std::string STRETCH = std::string(100, 'y') + "\nabc\nqq\nde\nf\nzfz\n";

TEST(BlockEngineMemoryTest, LiteralEngine) {
  fail_each_allocation("abc", EnginePlan{Prefilter::LITERAL, Confirmation::EXACT}, STRETCH, {101});
  fail_each_allocation("abc", EnginePlan{Prefilter::LITERAL, Confirmation::PER_RECORD}, STRETCH, {101});
  fail_each_allocation("abc", EnginePlan{Prefilter::LITERAL, Confirmation::AUTOMATON}, STRETCH, {101});
  fail_each_allocation("^f", std::nullopt, STRETCH, {111});
}

TEST(BlockEngineMemoryTest, ClassEngine) {
  fail_each_allocation("[a-c]b[c]", EnginePlan{Prefilter::BYTE_CLASS, Confirmation::PER_RECORD}, STRETCH, {101});
  fail_each_allocation("[a-c]b[c]", EnginePlan{Prefilter::BYTE_CLASS, Confirmation::AUTOMATON}, STRETCH, {101});
  fail_each_allocation("^[e-f]", std::nullopt, STRETCH, {111});
}

TEST(BlockEngineMemoryTest, VectorscanEngine) {
  if (!block_engine_available(EnginePlan{Prefilter::VECTORSCAN, Confirmation::EXACT})) {
    GTEST_SKIP() << "no vectorscan block engine here (built without vectorscan, or a processor it does not run "
                    "on)";
  }
  fail_each_allocation("abc|de|^f", EnginePlan{Prefilter::VECTORSCAN, Confirmation::EXACT}, STRETCH,
                       {101, 108, 111, 113});
  fail_each_allocation("abc|de|^f", EnginePlan{Prefilter::VECTORSCAN, Confirmation::PER_RECORD}, STRETCH,
                       {101, 108, 111, 113});
  // The DFA asked of each line the literals name: "zfz" holds an f, but not
  // at a line's start.
  fail_each_allocation("abc|de|^f", EnginePlan{Prefilter::VECTORSCAN, Confirmation::AUTOMATON}, STRETCH,
                       {101, 108, 111});
}

TEST(BlockEngineMemoryTest, MultiLiteralEngine) {
  fail_each_allocation("abc|de|^f", EnginePlan{Prefilter::MULTI_LITERAL, Confirmation::EXACT}, STRETCH,
                       {101, 108, 111, 113});
  fail_each_allocation("abc|de|^f", EnginePlan{Prefilter::MULTI_LITERAL, Confirmation::PER_RECORD}, STRETCH,
                       {101, 108, 111, 113});
  fail_each_allocation("abc|de", std::nullopt, STRETCH, {101, 108});
  fail_each_allocation("abc|de|^f", EnginePlan{Prefilter::MULTI_LITERAL, Confirmation::AUTOMATON}, STRETCH,
                       {101, 108, 111});
}

TEST(BlockEngineMemoryTest, DfaEngine) {
  fail_each_allocation("abc|de|^f", EnginePlan{Prefilter::BYTE_PAIR, Confirmation::AUTOMATON}, STRETCH,
                       {101, 108, 111});
  fail_each_allocation("abc|de|^f", EnginePlan{Prefilter::NONE, Confirmation::AUTOMATON}, STRETCH, {101, 108, 111});
  // The automaton that answers each line it walks.
  fail_each_allocation("abc|de|^f", EnginePlan{Prefilter::BYTE_PAIR, Confirmation::EXACT}, STRETCH, {101, 108, 111});
  fail_each_allocation("abc|de|^f", EnginePlan{Prefilter::NONE, Confirmation::EXACT}, STRETCH, {101, 108, 111});
  // A dense set, chosen: the answering automaton, handing over to the chain.
  fail_each_allocation("a[a-z]*c|e|s[a-z]*s", std::nullopt, STRETCH, {101, 108});
  fail_each_allocation("[a-c]b*[c]|d[^x]|^f", std::nullopt, STRETCH, {101, 108, 111});
}

}  // namespace
}  // namespace trawl
