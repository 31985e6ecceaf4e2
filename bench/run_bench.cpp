// The whole program in-process over the corpus held in memory: option word,
// compiling, listing, reading, matching and printing, with the output
// counted and dropped. The same searches as the side-by-side comparison.
#include <benchmark/benchmark.h>

#include <initializer_list>

#include "bench_input.h"
#include "front/run.h"

namespace trawl::bench {
namespace {

// Times complete searches of one corpus text: each registration below gives the arguments that
// follow the program name, and they go to run() with in-memory streams. The text and the argument
// vector are built once, ahead of the timed loop. The streams are made anew in each iteration, so
// that every search starts on unread input.
void whole_run(benchmark::State& state, std::initializer_list<const char*> arguments) {
  const std::string text = corpus_text(LineKind::TEXT);
  std::vector<std::string> args{"trawl"};
  for (const char* argument : arguments) args.emplace_back(argument);
  std::uint64_t written = 0;
  for (auto _ : state) {
    MemoryInput in(text);
    DiscardOutput out;
    DiscardOutput err;
    const int status = run(args, in, out, err);
    benchmark::DoNotOptimize(status);
    // Overwritten rather than summed, so output_share describes a single run.
    written = out.written;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  // Output bytes per input byte: 0.5 means half the corpus size was written.
  state.counters["output_share"] = static_cast<double>(written) / static_cast<double>(text.size());
}

BENCHMARK_CAPTURE(whole_run, rare_literal, {"quokka"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_run, common_literal, {"the"})->Unit(benchmark::kMillisecond);
// The comma inside the braces is harmless because BENCHMARK_CAPTURE takes its trailing arguments
// as variadic.
BENCHMARK_CAPTURE(whole_run, count, {"-c", "the"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_run, invert, {"-v", "the"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_run, numbers, {"-n", "the"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_run, fold_case, {"-y", "the"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_run, class_closure, {"[a-z]*ing"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_run, anchored, {"^The"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_run, dot_star_between, {"th.*ing"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_run, alternatives, {"the|and"})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trawl::bench
