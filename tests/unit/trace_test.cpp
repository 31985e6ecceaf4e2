// The plan's trace (TRAWL_TRACE=1): every plan a search can be built with
// is named, forced or chosen, with the cost model's reason; the literal
// scan's probes and the judgements made as the search runs say what they
// did; and standard output is what it is without the trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/search_tuning.h"
#include "match/block/make_block_engine.h"
#include "testing/environment.h"
#include "testing/in_process.h"

namespace trawl::testing {
namespace {

// A run with the trace and one without it: the same standard output and
// status, and standard error the same but for the trace's lines.
RunResult traced_run(const std::vector<std::string>& args, const std::string& input, const SearchTuning& tuning) {
  RunResult plain;
  {
    const ScopedVariable off("TRAWL_TRACE", nullptr);
    plain = run_trawl(args, input, SIZE_MAX, tuning);
  }
  const ScopedVariable on("TRAWL_TRACE", "1");
  RunResult traced = run_trawl(args, input, SIZE_MAX, tuning);
  EXPECT_EQ(traced.out, plain.out) << "the trace wrote to standard output";
  EXPECT_EQ(traced.status, plain.status);
  std::string untraced;
  for (std::size_t at = 0; at < traced.err.size();) {
    const std::size_t end = traced.err.find('\n', at) + 1;
    const std::string line = traced.err.substr(at, end - at);
    if (!line.starts_with("trace: ")) untraced += line;
    at = end;
  }
  EXPECT_EQ(untraced, plain.err);
  return traced;
}

SearchTuning one_core() {
  SearchTuning tuning;
  tuning.threads = 1;
  return tuning;
}

TEST(TraceTest, EveryForcedPlanIsNamed) {
  const std::string input = "abc\nxyz\nax\nq\n";
  for (const EnginePlan& plan : ENGINE_PLANS) {
    if (!block_engine_available(plan)) continue;
    const bool single = plan.prefilter == Prefilter::LITERAL || plan.prefilter == Prefilter::BYTE_CLASS;
    SCOPED_TRACE(plan_name(plan));
    SearchTuning tuning = one_core();
    tuning.engine = plan;
    const RunResult run = traced_run({"-n", single ? "a[b-x]" : "ab*c|x[yz]"}, input, tuning);
    EXPECT_NE(run.err.find(std::string("trace: plan: ") + plan_name(plan) + ", forced\n"), std::string::npos)
        << run.err;
  }
}

TEST(TraceTest, TheCostModelSaysWhatItChoseAndWhy) {
  struct Row {
    const char* expression;
    const char* said;
  };
  const Row rows[] = {
      {"printf", "trace: plan: literal, exact, as the cost model chose\n"},
      {"printf", "its literal \"printf\" alone: the literal scan answers\n"},
      // A literal's bytes keep the line one printable line.
      {"q\"z\x01", "its literal \"q\\x22z\\x01\" alone"},
      {"[0-9]x[0-9]", "trace: plan: byte class, per record, as the cost model chose\n"},
      {"[0-9]x[0-9]", "trace: cost model: per 1000 bytes, the byte class scan "},
      {"[0-9][a-z]", "trace: cost model: no literal, and no byte class run stops seldom enough\n"},
      {"the.*of", "the literal \"the\" "},
      {"abc|xyz", "trace: plan: multi-literal, exact, as the cost model chose\n"},
      {"abc|xyz", "trace: cost model: 2 templates, each with a literal, each literal a bucket of its own"},
      {"a.*b|x", "trace: plan: multi-literal, automaton, as the cost model chose\n"},
      {"x*|abc", "trace: plan: none: the per-record loop, as the cost model chose\n"},
      {"x", "trace: vectors: "},
      {"x", "trace: threads: 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expression);
    const RunResult run = traced_run({row.expression}, "abc\n", {});
    EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
  }
}

// The literal scan probes the two rarest bytes of its factor, wherever they
// stand in it.
TEST(TraceTest, TheLiteralScanProbesItsRarestBytes) {
  struct Row {
    const char* factor;
    const char* probes;
  };
  const Row rows[] = {
      {"eeqzee", "probes at 2 and 3"}, {"qeeeez", "probes at 0 and 5"}, {"eezeeq", "probes at 2 and 5"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.factor);
    const RunResult run = traced_run({row.factor}, "a\n", one_core());
    EXPECT_NE(run.err.find(std::string("trace: literal \"") + row.factor + "\": " + row.probes), std::string::npos)
        << run.err;
  }
}

// What is judged as the search runs is said as it happens, with the input
// it happened on.
TEST(TraceTest, RunTimeJudgementsNameTheirInput) {
  std::string every_line_matches;
  for (int i = 0; i < 3000; ++i) every_line_matches += "zzzzzzab\n";
  SearchTuning dense = one_core();
  dense.density_span = 256;
  const RunResult turned = traced_run({"-c", "[a-c]b"}, every_line_matches, dense);
  EXPECT_NE(turned.err.find("trace: standard input: density: the per-record loop takes the next "), std::string::npos)
      << turned.err;
  // The chain of a literals' scan and the automata, which a set this
  // dense would not be given.
  SearchTuning chained = one_core();
  chained.engine = EnginePlan{Prefilter::MULTI_LITERAL, Confirmation::AUTOMATON};
  const RunResult rested = traced_run({"-c", "a.*b|c.*d|q"}, every_line_matches, chained);
  EXPECT_NE(rested.err.find("trace: standard input: a group rests for "), std::string::npos) << rested.err;
}

}  // namespace
}  // namespace trawl::testing
