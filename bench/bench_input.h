// What the micro-benchmarks share: corpus text held in memory, the records
// the reader cuts from it, templates compiled as a run compiles them, and an
// output that only counts what it is given.
// Used by bench/*_bench.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corpus.h"
#include "pattern/compile.h"
#include "pattern/heap.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/record_reader.h"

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

class DiscardOutput final : public OutputStream {
 public:
  int write(std::string_view bytes) override {
    written += bytes.size();
    return 0;
  }
  std::uint64_t written = 0;
};

// The templates of one expression, compiled as a run compiles them; they
// live as long as this object.
class CompiledExpression {
 public:
  explicit CompiledExpression(std::string expression, bool fold_case = false)
      : text_(std::move(expression)) {
    Output out(sink_);
    Output err(sink_);
    CompileContext context{fold_case, heap_, out, err};
    const auto result = compile_expression(text_.data(), slots_, ROOM, context);
    legal_ = result.legal;
    count_ = result.stored;
  }
  ~CompiledExpression() {
    for (std::size_t i = 0; i < count_; ++i) release_template(heap_, slots_[i]);
  }
  CompiledExpression(const CompiledExpression&) = delete;
  CompiledExpression& operator=(const CompiledExpression&) = delete;

  [[nodiscard]] bool legal() const { return legal_ && count_ > 0; }
  [[nodiscard]] const Token* first() const { return slots_[0]; }

 private:
  static constexpr std::size_t ROOM = 1;
  std::string text_;
  DiscardOutput sink_;
  Heap heap_;
  Token* slots_[ROOM] = {};
  std::size_t count_ = 0;
  bool legal_ = false;
};

}  // namespace trawl::bench
