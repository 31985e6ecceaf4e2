#include "match/block/class_block_engine.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "match/block/class_run.h"
#include "platform/bytes.h"
#include "platform/kernels.h"
#include "platform/record_reader.h"

namespace trawl {
namespace {

struct ClassScratch final : BlockScratch {};

class ClassBlockEngine final : public BlockEngine {
 public:
  ClassBlockEngine(const ClassRun& run, VectorLevel level) : run_(run), kernels_(&kernels_for(level)) {
    static_assert(MAX_PROBES <= NibbleSets::MOST);
    sets_.count = run_.probe_count;
    for (std::size_t i = 0; i < run_.probe_count; ++i) {
      const std::size_t k = run_.probes[i];
      build_nibble_tables(k, sets_.low[i], sets_.high[i]);
      sets_.offset[i] = k;
      sets_.max_offset = std::max(sets_.max_offset, k);
    }
    sets_.run = ByteRun{run_.accept, run_.span, run_.lf_element};
  }

  [[nodiscard]] std::unique_ptr<BlockScratch> make_scratch() const override {
    return std::unique_ptr<BlockScratch>(new (std::nothrow) ClassScratch);
  }

  [[nodiscard]] Candidate find(const char* data, std::size_t size, std::size_t from,
                               BlockScratch& /*scratch*/) const override {
    const std::size_t hit = first_hit(data, size, from);
    if (hit >= size) return no_candidate(size);
    const LineBounds line = line_around(data, from, hit, size);
    return {line.start, line.end};
  }

 private:
  // The first start position at or after `from` where the whole run stands;
  // `size` when there is none.
  [[nodiscard]] std::size_t first_hit(const char* data, std::size_t size, std::size_t from) const {
    if (size - from < run_.span) return size;
    const std::size_t limit = size - run_.span + 1;  // the first start whose run would not fit
    if (run_.anchored) return find_at_record_starts(data, size, from, limit);
    const std::size_t hit = kernels_->find_in_sets(sets_, data, size, from, limit);
    return hit < limit ? hit : size;
  }

  // Whether the whole run stands at `at`, byte for byte as the records of
  // its line have it (a raw CR LF stands for the line feed it leaves; the
  // CR is not the stretch's last byte, which is a line feed).
  [[nodiscard]] bool fits(const char* data, std::size_t at) const { return run_fits(sets_.run, data, at); }

  // A BOL run is tried at the start of each line, and inside a line longer
  // than a record where each further record starts (record_may_start).
  // PERF: the line feeds come 64 bytes a call: most lines are short, and a
  // call to memchr for each costs more than the line.
  [[nodiscard]] std::size_t find_at_record_starts(const char* data, std::size_t size, std::size_t from,
                                                  std::size_t limit) const {
    if (fits(data, from)) return from;
    std::size_t line = from;
    for (std::size_t at = from; at < size && line < limit;) {
      const PositionBits lfs = kernels_->next_line_feeds(data, size, at);
      at = lfs.end;
      for (std::uint64_t bits = lfs.bits; bits != 0 && line < limit; bits &= bits - 1) {
        const std::size_t end = lfs.at + static_cast<std::size_t>(__builtin_ctzll(bits));
        // The records after the first of the line that ends at `end`, then
        // the first of the next line.
        for (std::size_t start = line + RECORD_CHARS; start <= end && start < limit; start += RECORD_CHARS) {
          if (fits(data, start)) return start;
        }
        line = end + 1;
        if (line < limit && fits(data, line)) return line;
      }
    }
    return size;
  }

  // Shufti: byte b is in a set when low[b & 15] & high[b >> 4] is not zero.
  // The rows of the set (which low nibbles each high nibble takes) that are
  // alike share one bit of the eight; a set of more than eight kinds of row
  // merges each row with the one of the high nibble 8 away, which class
  // sets, looking at seven bits, mostly have the same, and so tests a
  // superset: the exact check decides.
  void build_nibble_tables(std::size_t k, std::uint8_t (&low)[16], std::uint8_t (&high)[16]) const {
    std::uint16_t rows[16] = {};
    for (unsigned b = 0; b < 256; ++b) {
      if (((run_.scan[b] >> k) & 1) != 0) rows[b >> 4] = static_cast<std::uint16_t>(rows[b >> 4] | (1u << (b & 15)));
    }
    std::uint16_t kinds[16] = {};
    std::size_t kind_count = 0;
    const auto count_kinds = [&] {
      kind_count = 0;
      for (const std::uint16_t row : rows) {
        if (row != 0 && std::find(kinds, kinds + kind_count, row) == kinds + kind_count) kinds[kind_count++] = row;
      }
    };
    count_kinds();
    if (kind_count > 8) {
      for (std::size_t h = 0; h < 8; ++h) rows[h] = rows[h + 8] = static_cast<std::uint16_t>(rows[h] | rows[h + 8]);
      count_kinds();
    }
    for (std::size_t i = 0; i < 16; ++i) low[i] = high[i] = 0;
    for (std::size_t kind = 0; kind < kind_count; ++kind) {
      const auto bit = static_cast<std::uint8_t>(1u << kind);
      for (std::size_t h = 0; h < 16; ++h) {
        if (rows[h] == kinds[kind]) high[h] = static_cast<std::uint8_t>(high[h] | bit);
      }
      for (std::size_t l = 0; l < 16; ++l) {
        if (((kinds[kind] >> l) & 1) != 0) low[l] = static_cast<std::uint8_t>(low[l] | bit);
      }
    }
  }

  ClassRun run_;
  const Kernels* kernels_;
  NibbleSets sets_;
};

}  // namespace

std::optional<ClassEngineShares> class_engine_shares(const TemplateShape& shape, bool fold_case) {
  ClassRun run;
  if (!best_class_run(shape, fold_case, run)) return std::nullopt;
  return ClassEngineShares{run.stop_share, run.named_share};
}

std::unique_ptr<const BlockEngine> make_class_block_engine(const TemplateShape& shape, bool fold_case,
                                                           VectorLevel level) {
  ClassRun run;
  if (!best_class_run(shape, fold_case, run)) return nullptr;
  return std::unique_ptr<const BlockEngine>(new (std::nothrow) ClassBlockEngine(run, level));
}

}  // namespace trawl
