#include "match/block/vectorscan_block_engine.h"

#include <hs/hs.h>

#include <algorithm>
#include <climits>
#include <new>
#include <string>
#include <utility>

#include "platform/bytes.h"
#include "platform/record_reader.h"

namespace trawl {

namespace {

// Candidate lines found by one scan ahead: a bounded batch, so that a
// stretch where nearly every line is a candidate costs one scan, not one per
// line, and memory stays fixed.
constexpr std::size_t BATCH_ENTRIES = 4096;
// hs_scan takes an unsigned length; scans stop well below it, at a line end.
constexpr std::size_t SCAN_WINDOW = std::size_t{1} << 30;

// Soundness: vectorscan 5.4.9 misses matches of some sets of literals that
// stand 64 bytes or more into a scan: {a, ar} finds no "a" after 64 other
// bytes, and 14 of 3000 random sets of 1 to 64 short literals missed some
// match on sparse text. With one more literal of a byte none of the others
// holds, none of 9000 such sets missed one. So the automaton gets a literal
// no stretch holds, the byte that ends the input, which never matches and
// costs nothing; its id names no template.
constexpr char SENTINEL[] = {TEXT_END};
constexpr unsigned SENTINEL_ID = sizeof(TemplateBits) * CHAR_BIT;

// A candidate line of the batch.
struct Entry {
  std::size_t line;         // its start
  TemplateBits templates;   // the templates whose factor it holds
  bool exact;               // those and no others: each bit came from a match
};

// One thread's search: vectorscan's own scratch, the batch of candidate
// lines the last scan found, and where the walk over the stretch stands.
struct VectorscanScratch final : BlockScratch {
  VectorscanScratch() = default;
  VectorscanScratch(const VectorscanScratch&) = delete;
  VectorscanScratch& operator=(const VectorscanScratch&) = delete;
  ~VectorscanScratch() override {
    if (hs != nullptr) hs_free_scratch(hs);
  }

  hs_scratch_t* hs = nullptr;
  Entry batch[BATCH_ENTRIES];  // offsets increasing, once a scan is over
  std::size_t count = 0;       // entries in the batch
  std::size_t head = 0;        // first entry not yet passed
  std::uint64_t matches = 0;   // reported by the scans, since take_matches()

  const char* data = nullptr;  // the stretch
  std::size_t size = 0;
  bool started = false;
  std::size_t last_from = 0;
  std::size_t scanned = 0;     // every line before this has been scanned

  // The scan under way.
  std::size_t base = 0;        // where it started
  std::size_t window_end = 0;  // the end of the bytes it is for
  std::size_t line_start = 0;  // the last line named: [line_start, line_end)
  std::size_t line_end = 0;
  std::size_t stopped_at = 0;  // where the next scan goes on, when it stopped early
  bool unordered = false;

  [[nodiscard]] std::size_t line_end_after(std::size_t offset) const {
    return trawl::line_end_after(data, offset, size);
  }

  // A match of template `id` that ends at `to` (past the scan's start)
  // names the line that holds its last byte. Matches come in order of their
  // ends, so a line already named is the last one named. Nonzero stops the
  // scan.
  int take(unsigned id, std::size_t to) {
    ++matches;
    const std::size_t last = base + to - 1;
    if (last >= window_end || id == SENTINEL_ID) return 0;
    const TemplateBits bit = TemplateBits{1} << id;
    if (last >= line_start && last < line_end) {
      batch[count - 1].templates |= bit;
      return 0;
    }
    if (last < line_start) unordered = true;  // not expected; sorted after the scan
    const std::size_t low = unordered ? base : std::max(base, line_end);
    line_start = line_start_of(data, low, last);
    line_end = line_end_after(last);
    // A full batch stops at the first match of a line it has no room for,
    // so that every line in it has all its templates named; the next scan
    // starts at that line.
    if (count == BATCH_ENTRIES) {
      stopped_at = line_start;
      return 1;
    }
    batch[count++] = {line_start, bit, true};
    return 0;
  }

  // A line named whole, for every template: the exact step decides.
  void name_whole_line(std::size_t start) {
    batch[count++] = {start, ALL_TEMPLATES, false};
    scanned = line_end_after(start);
  }
};

int on_match(unsigned id, unsigned long long /*from*/, unsigned long long to, unsigned /*flags*/, void* context) {
  return static_cast<VectorscanScratch*>(context)->take(id, static_cast<std::size_t>(to));
}

class VectorscanBlockEngine final : public BlockEngine {
 public:
  explicit VectorscanBlockEngine(hs_database_t* database) : database_(database) {}
  ~VectorscanBlockEngine() override { hs_free_database(database_); }
  VectorscanBlockEngine(const VectorscanBlockEngine&) = delete;
  VectorscanBlockEngine& operator=(const VectorscanBlockEngine&) = delete;

  [[nodiscard]] std::unique_ptr<BlockScratch> make_scratch() const override {
    std::unique_ptr<VectorscanScratch> scratch(new (std::nothrow) VectorscanScratch);
    if (scratch == nullptr) return nullptr;
    if (hs_alloc_scratch(database_, &scratch->hs) != HS_SUCCESS) return nullptr;
    return scratch;
  }

  // PERF: where factors stand close together, the callback for each match
  // costs more than the scan itself.
  [[nodiscard]] std::uint64_t take_matches(BlockScratch& scratch) const override {
    auto& s = static_cast<VectorscanScratch&>(scratch);
    return std::exchange(s.matches, 0);
  }

  // Every match of every literal is reported, and a line's bits gather
  // them all (a full batch stops before a line it can't finish), so an
  // entry's names are exact unless its scan could not tell.
  [[nodiscard]] Candidate find(const char* data, std::size_t size, std::size_t from,
                               BlockScratch& scratch) const override {
    auto& s = static_cast<VectorscanScratch&>(scratch);
    if (from >= size) return no_candidate(size);
    // `from` only grows within a stretch; a call that does not move on may
    // come with new bytes in the same buffer, so it starts afresh.
    if (data != s.data || size != s.size || !s.started || from <= s.last_from) {
      s.data = data;
      s.size = size;
      s.scanned = 0;
      s.count = 0;
      s.head = 0;
      s.started = true;
    }
    s.last_from = from;
    for (;;) {
      while (s.head < s.count && s.batch[s.head].line < from) ++s.head;
      if (s.head < s.count) {
        const Entry& entry = s.batch[s.head];
        return {entry.line, s.line_end_after(entry.line), entry.templates, entry.exact};
      }
      if (s.scanned >= s.size) return no_candidate(s.size);
      scan(s, std::max(s.scanned, from));
    }
  }

 private:
  // Scans on from `start` (a line start) into a new batch, up to its room
  // or the end of the window; `scanned` moves to the line start where the
  // next scan goes on.
  void scan(VectorscanScratch& s, std::size_t start) const {
    s.count = 0;
    s.head = 0;
    s.base = start;
    s.line_start = start;
    s.line_end = start;  // no line named yet
    s.stopped_at = SIZE_MAX;
    std::size_t window = s.size - start;
    if (window > SCAN_WINDOW) {
      const char* lf = find_last_byte(s.data + start, SCAN_WINDOW, '\n');
      if (lf == nullptr) {
        // A line longer than a window.
        s.name_whole_line(start);
        return;
      }
      window = static_cast<std::size_t>(static_cast<const char*>(lf) - (s.data + start)) + 1;
    }
    // PERF and soundness: vectorscan 5.4.9 was seen to miss a match that
    // ends at the last byte it is given (a class closure, then a class), so
    // it is given one byte more: the next line's first, or the byte the
    // stretch is always followed by. Matches that end in it are dropped.
    s.window_end = start + window;
    const hs_error_t result =
        hs_scan(database_, s.data + start, static_cast<unsigned>(window + 1), 0, s.hs, on_match, &s);
    if (result == HS_SCAN_TERMINATED) {
      s.scanned = s.stopped_at;
    } else if (result == HS_SUCCESS) {
      s.scanned = start + window;
    } else {
      // The scan could not run: every line from here is named, one batch at
      // a time.
      s.name_whole_line(start);
      return;
    }
    if (s.unordered) {
      // Which templates a line holds is lost in the sort: all may match.
      std::sort(s.batch, s.batch + s.count, [](const Entry& a, const Entry& b) { return a.line < b.line; });
      const Entry* end = std::unique(s.batch, s.batch + s.count,
                                     [](const Entry& a, const Entry& b) { return a.line == b.line; });
      s.count = static_cast<std::size_t>(end - s.batch);
      for (std::size_t i = 0; i < s.count; ++i) s.batch[i] = {s.batch[i].line, ALL_TEMPLATES, false};
      s.unordered = false;
    }
  }

  hs_database_t* const database_;  // only read by scans, from every thread at once
};

}  // namespace

bool vectorscan_runs() { return hs_valid_platform() == HS_SUCCESS; }

std::unique_ptr<const BlockEngine> make_vectorscan_block_engine(std::span<const TemplateShape> shapes,
                                                                bool fold_case) {
  // A template is one bit of what a line is named for.
  if (shapes.size() > sizeof(TemplateBits) * CHAR_BIT) return nullptr;
  if (!vectorscan_runs()) return nullptr;
  const std::size_t total = shapes.size() + 1;
  std::unique_ptr<const char*[]> literals(new (std::nothrow) const char*[total]);
  std::unique_ptr<std::size_t[]> lengths(new (std::nothrow) std::size_t[total]);
  std::unique_ptr<unsigned[]> flags(new (std::nothrow) unsigned[total]);
  std::unique_ptr<unsigned[]> ids(new (std::nothrow) unsigned[total]);
  if (!literals || !lengths || !flags || !ids) return nullptr;

  // Every template's literal factor: a line that holds a record some
  // template matches holds that template's factor. Folded, a template's
  // letters are capitals and a raw byte matches when it folds to one, which
  // is what a caseless literal takes (ASCII letters only).
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const LiteralFactor& factor = shapes[i].factor;
    if (!shapes[i].well_formed || factor.bytes.empty()) return nullptr;
    // The sentinel's byte must be one no other literal holds.
    if (factor.bytes.find(SENTINEL[0]) != std::string::npos) return nullptr;
    literals[i] = factor.bytes.data();
    lengths[i] = factor.bytes.size();
    flags[i] = fold_case ? HS_FLAG_CASELESS : 0;
    ids[i] = static_cast<unsigned>(i);
  }
  literals[shapes.size()] = SENTINEL;
  lengths[shapes.size()] = sizeof SENTINEL;
  flags[shapes.size()] = 0;
  ids[shapes.size()] = SENTINEL_ID;

  hs_database_t* database = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_lit_multi(literals.get(), flags.get(), ids.get(), lengths.get(), static_cast<unsigned>(total),
                           HS_MODE_BLOCK, nullptr, &database, &error) != HS_SUCCESS) {
    if (error != nullptr) hs_free_compile_error(error);
    return nullptr;
  }
  auto* engine = new (std::nothrow) VectorscanBlockEngine(database);
  if (engine == nullptr) hs_free_database(database);
  return std::unique_ptr<const BlockEngine>(engine);
}

}  // namespace trawl
