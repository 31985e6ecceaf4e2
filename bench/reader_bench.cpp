// RecordReader over a memory input: how fast input becomes records, for
// short lines, CRLF lines and long lines that the record split cuts up.
#include <benchmark/benchmark.h>

#include "bench_input.h"

namespace trawl::bench {
namespace {

void read_records(benchmark::State& state, LineKind kind) {
  const std::string text = corpus_text(kind);
  std::int64_t records = 0;
  for (auto _ : state) {
    MemoryInput input(text);
    RecordReader reader(input);
    std::int64_t n = 0;
    while (const auto record = reader.next()) {
      benchmark::DoNotOptimize(record->data());
      ++n;
    }
    records = n;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * records);
}

BENCHMARK_CAPTURE(read_records, text, LineKind::TEXT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_records, crlf, LineKind::CRLF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_records, long_lines, LineKind::LONG)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trawl::bench
