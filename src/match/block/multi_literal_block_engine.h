// The multi-literal scan of our own: every template's literal
// factor (match/shape.h), the literals spread over eight buckets, whose
// windows (up to three bytes: a literal with a bucket of its own at its
// rarest, by match/byte_frequency.h, and the first bytes where buckets are
// shared) are nibble tables a vector kernel tests at every place
// (platform/kernels.h, find_bucket_starts); each place it lets through is
// confirmed in place against the whole of every literal of its buckets,
// from the bucket's window back to its start (folded, against what folds
// to it), so a line is named with
// exactly the templates whose factors it holds, as the vectorscan engine
// names it (match/block/vectorscan_block_engine.h), and never for a factor it
// lacks.
//
// A line that holds a record some template matches holds that template's
// factor in its raw bytes (a factor takes no line feed, so it never runs
// past a line or the stretch, and no dropped CR stands inside it), so no
// such line is passed over. An anchored factor is looked for anywhere in
// the line: a long line is several records, and one of them may start with
// it.
//
// The scan is a class of its own (MultiLiteralScan) with a thin block-engine
// adapter, so that it serves as a first step too (the chain of
// match/block/confirmed_block_engine.h takes any first engine).
// Tested by tests/unit/block_engine_test.cpp (every engine against the
// per-record step, at every vector level), block_engine_memory_test.cpp and
// the differential tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "match/block/block_engine.h"
#include "match/shape.h"
#include "platform/kernels.h"
#include "platform/vector_level.h"

namespace trawl {

class MultiLiteralScan {
 public:
  // A literal of the set: its bytes (capitals under folding) in the pool,
  // and the templates whose factor it is.
  struct Literal {
    std::uint32_t offset;
    std::uint32_t length;
    TemplateBits templates;
  };

  // Where one thread's walk over a stretch stands: the kernel's last answer,
  // so that the candidates it found past a named line are not looked for
  // again.
  struct Cursor {
    const char* data = nullptr;
    std::size_t size = 0;
    std::size_t last_from = 0;
    bool started = false;
    PositionBits window{0, 0, 0};  // the candidates of [asked, window.end)
    std::size_t asked = 0;
    std::uint64_t matches = 0;     // literals confirmed since the last take
    std::uint64_t wasted = 0;      // candidates that were none, ever
  };

  struct Named {
    std::size_t start;  // the line's start, or the stretch's size when none
    std::size_t end;    // one past its line feed, or the stretch's size
    TemplateBits templates;
  };

  // None when a template has no literal factor or breaks the template
  // invariants, when there are more templates than bits, or no memory.
  [[nodiscard]] static std::unique_ptr<const MultiLiteralScan> make(std::span<const TemplateShape> shapes,
                                                                    bool fold_case, VectorLevel level);

  // The first line at or after `from` (a line start) that holds some
  // literal, and the templates whose literals it holds. `data[size - 1]` is
  // a line feed.
  [[nodiscard]] Named next_line(const char* data, std::size_t size, std::size_t from, Cursor& cursor) const;

  // PERF: what the scan costs a byte of text (bucket_scan_cost), its
  // candidates weighed by the byte shares of match/byte_frequency.h.
  [[nodiscard]] double cost() const { return cost_; }
  // The probes of its kernel (1 to 3).
  [[nodiscard]] std::size_t probes() const { return probes_; }

  MultiLiteralScan(const Kernels& kernels, bool fold_case) : kernels_(kernels), fold_(fold_case) {}

 private:
  // The templates of the literals whose windows stand at `w`.
  [[nodiscard]] TemplateBits confirm(const char* data, std::size_t size, std::size_t w) const;
  // The next candidate start at or after `from`, or `size`; taken from the
  // cursor's window where it covers `from`.
  [[nodiscard]] std::size_t next_candidate(const char* data, std::size_t size, std::size_t from,
                                           Cursor& cursor) const;

  friend struct MultiLiteralBuilder;
  const Kernels& kernels_;
  const bool fold_;
  LiteralBuckets buckets_;
  std::unique_ptr<Literal[]> literals_;  // by bucket
  std::unique_ptr<char[]> pool_;
  std::uint32_t bucket_first_[9] = {};  // bucket j's literals: [bucket_first_[j], bucket_first_[j + 1])
  std::uint32_t shift_[8] = {};         // where bucket j's window stands in its literals
  double cost_ = 0;
  std::size_t probes_ = 1;
};

// PERF: what the bucket scan costs a byte of text, in probes of its
// kernel: `probes` tests at every byte, and a confirmation for each of
// the `candidates` (a share of the bytes) it lets through that starts no
// literal (a literal found costs its line on every engine).
// Measured on one core (AVX2), 256 MiB of logs: three probes cost the
// kernel 16 ms (0.02 ns a byte a probe); two, whose pairs let through a
// start in 500, cost 20 ms more than three (37 ns a candidate: the way out
// of the kernel and back, and the branches it misses).
inline constexpr double BUCKET_CANDIDATE_COST = 2000;
[[nodiscard]] constexpr double bucket_scan_cost(std::size_t probes, double candidates) {
  return static_cast<double>(probes) + BUCKET_CANDIDATE_COST * candidates;
}

// Whether each distinct literal of `shapes` (folded, under `fold_case`)
// gets a bucket of its own, where the tables let through no more than each
// literal's first bytes would alone.
[[nodiscard]] bool literals_fit_buckets(std::span<const TemplateShape> shapes, bool fold_case);

// What the scan of `shapes` would cost a byte (MultiLiteralScan::cost);
// none where the literals do not each get a bucket of their own
// (literals_fit_buckets) or the scan takes no such set.
[[nodiscard]] std::optional<double> multi_literal_scan_cost(std::span<const TemplateShape> shapes, bool fold_case);

// Where the scan gives way as it runs: to the engine `make_rest` builds
// of the same templates (the first time some thread turns), for the rest
// of an input, once what its candidates cost over the last
// `judged_after` bytes or more (bucket_scan_cost of the ones confirmed
// for nothing) is above `most`. No `make_rest`, or no engine from it:
// never.
struct MultiLiteralTurn {
  std::unique_ptr<const BlockEngine> (*make_rest)(std::span<const Token* const> templates, bool fold_case,
                                                  VectorLevel level) = nullptr;
  double most = 0;
  std::uint64_t judged_after = 0;
};
// PERF: bytes between two judgements, one stretch of the reader: 20 MB of
// 'aab' lines for 'aaaaaaaab|...|aaaaaaaai' took 1.09 times what the
// ninth literal's set took (on vectorscan) where the first judgement came
// after 1 MiB, 1.02 times after this.
inline constexpr std::uint64_t MULTI_LITERAL_JUDGED_AFTER = std::uint64_t{256} << 10;

// The scan as a block engine, which names each line exactly.
[[nodiscard]] std::unique_ptr<const BlockEngine> make_multi_literal_block_engine(
    std::span<const TemplateShape> shapes, bool fold_case, VectorLevel level, MultiLiteralTurn turn = {});

}  // namespace trawl
