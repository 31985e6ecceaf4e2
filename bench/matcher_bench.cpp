// match_line on the records of the benchmark corpus, one template at a time:
// how many records per second the matcher decides, and what share of them
// match. The expressions are those of the side-by-side comparison.
#include <benchmark/benchmark.h>

#include "bench_input.h"
#include "match/matcher.h"
#include "pattern/text.h"

namespace trawl::bench {
namespace {

constexpr std::size_t RECORD_SAMPLE_BYTES = 1u << 20;

void match_records(benchmark::State& state, const char* expression, bool fold_case) {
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
  std::size_t bytes = 0;
  for (const std::string& record : records) bytes += record.size();
  std::int64_t matched = 0;
  for (auto _ : state) {
    std::int64_t hits = 0;
    for (const std::string& record : records) hits += match_line(record, compiled.first(), scratch) ? 1 : 0;
    benchmark::DoNotOptimize(hits);
    matched = hits;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["match_share"] = static_cast<double>(matched) / static_cast<double>(records.size());
}

BENCHMARK_CAPTURE(match_records, rare_literal, "quokka", false);
BENCHMARK_CAPTURE(match_records, common_literal, "the", false);
BENCHMARK_CAPTURE(match_records, folded_literal, "the", true);
BENCHMARK_CAPTURE(match_records, class_closure, "[a-z]*ing", false);
BENCHMARK_CAPTURE(match_records, anchored, "^The", false);
BENCHMARK_CAPTURE(match_records, dot_star_between, "th.*ing", false);
BENCHMARK_CAPTURE(match_records, dot_star, ".*", false);
BENCHMARK_CAPTURE(match_records, class_first, "[0-9][0-9]*", false);
BENCHMARK_CAPTURE(match_records, closure_chain, "a*b*c*d*e*f*z", false);
BENCHMARK_CAPTURE(match_records, end_anchored, "ing.$", false);

}  // namespace
}  // namespace trawl::bench
