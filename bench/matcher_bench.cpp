// The matcher on the records of the benchmark corpus, one template at a time:
// how many records per second it decides, and what share of them match.
// `reference/` runs the backtracker (match_line) on every record, `chosen/`
// the matcher the search picks for the template (LineMatcher), so the two
// columns show what the faster matchers buy. The expressions are those of the
// side-by-side comparison, and a few harder ones.
#include <benchmark/benchmark.h>

#include "bench_input.h"
#include "match/record/matcher.h"
#include "pattern/text.h"

namespace trawl::bench {
namespace {

constexpr std::size_t RECORD_SAMPLE_BYTES = 1u << 20;

enum class Engine { REFERENCE, CHOSEN };

void match_records(benchmark::State& state, Engine engine, const char* expression, bool fold_case) {
  std::vector<std::string> records = corpus_records(LineKind::TEXT, RECORD_SAMPLE_BYTES);
  if (fold_case) {
    for (std::string& record : records) (void)upcase_text(record);
  }
  const CompiledExpression compiled(expression, fold_case);
  if (!compiled.legal()) {
    state.SkipWithError("expression did not compile");
    return;
  }
  MatchScratch scratch(template_length(compiled.first()));
  const LineMatcher chosen(compiled.first());
  std::size_t bytes = 0;
  for (const std::string& record : records) bytes += record.size();
  std::int64_t matched = 0;
  for (auto _ : state) {
    std::int64_t hits = 0;
    if (engine == Engine::REFERENCE) {
      for (const std::string& record : records) hits += match_line(record, compiled.first(), scratch) ? 1 : 0;
    } else {
      for (const std::string& record : records) hits += chosen.match(record, scratch) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
    matched = hits;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["match_share"] = static_cast<double>(matched) / static_cast<double>(records.size());
  state.counters["fast_matcher"] = chosen.fast() ? 1 : 0;
}

#define TRAWL_MATCH_BENCH(name, expression, fold_case)                                        \
  BENCHMARK_CAPTURE(match_records, reference/name, Engine::REFERENCE, expression, fold_case); \
  BENCHMARK_CAPTURE(match_records, chosen/name, Engine::CHOSEN, expression, fold_case)

TRAWL_MATCH_BENCH(rare_literal, "quokka", false);
TRAWL_MATCH_BENCH(common_literal, "the", false);
TRAWL_MATCH_BENCH(folded_literal, "the", true);
TRAWL_MATCH_BENCH(class_closure, "[a-z]*ing", false);
TRAWL_MATCH_BENCH(anchored, "^The", false);
TRAWL_MATCH_BENCH(dot_star_between, "th.*ing", false);
TRAWL_MATCH_BENCH(dot_star, ".*", false);
TRAWL_MATCH_BENCH(class_first, "[0-9][0-9]*", false);
TRAWL_MATCH_BENCH(closure_chain, "a*b*c*d*e*f*z", false);
TRAWL_MATCH_BENCH(end_anchored, "ing.$", false);

}  // namespace
}  // namespace trawl::bench
