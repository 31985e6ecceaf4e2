// What the micro-benchmarks share: corpus text held in memory and the records
// the reader cuts from it. Templates compiled as a run compiles them and an
// output that only counts what it is given come from testing/.
// Used by bench/*_bench.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corpus.h"
#include "platform/record_reader.h"
#include "testing/streams.h"
#include "testing/templates.h"

namespace trawl::bench {

inline constexpr std::uint64_t BENCH_SEED = 1;
inline constexpr std::size_t BENCH_TEXT_BYTES = 8u << 20;

[[nodiscard]] inline std::string corpus_text(LineKind kind, std::size_t bytes = BENCH_TEXT_BYTES) {
  std::string text;
  LineMaker(kind, BENCH_SEED).fill(text, bytes);
  return text;
}

// The records a run would hand to the matcher, copied out of the reader.
[[nodiscard]] inline std::vector<std::string> corpus_records(LineKind kind, std::size_t bytes) {
  const std::string text = corpus_text(kind, bytes);
  MemoryInput input(text);
  RecordReader reader(input);
  std::vector<std::string> records;
  while (const auto record = reader.next()) records.emplace_back(record->data(), record->size());
  return records;
}

using testing::CompiledExpression;

}  // namespace trawl::bench
