#include "match/vectorscan_block_engine.h"

#include <hs/hs.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "match/literal_block_engine.h"
#include "match/shape.h"
#include "platform/record_reader.h"

namespace trawl {

namespace {

// Candidate lines found by one scan ahead: a bounded batch, so that a
// stretch where nearly every line is a candidate costs one scan, not one per
// line, and memory stays fixed.
constexpr std::size_t BATCH_ENTRIES = 4096;
// hs_scan takes an unsigned length; scans stop well below it, at a line end.
constexpr std::size_t SCAN_WINDOW = std::size_t{1} << 30;
constexpr unsigned TEXT_END_ID = UINT_MAX;
constexpr std::uint64_t ALL_TEMPLATES = ~std::uint64_t{0};

class VectorscanEngine final : public BlockEngine {
 public:
  VectorscanEngine(std::shared_ptr<const hs_database_t> database, hs_scratch_t* scratch,
                   std::unique_ptr<std::size_t[]> entries, std::unique_ptr<std::uint64_t[]> templates,
                   bool every_line)
      : database_(std::move(database)),
        scratch_(scratch),
        entries_(std::move(entries)),
        templates_(std::move(templates)),
        every_line_(every_line) {}
  ~VectorscanEngine() override {
    if (scratch_ != nullptr) hs_free_scratch(scratch_);
  }

  // The database is only read by scans; each engine has its scratch and
  // its batch.
  [[nodiscard]] std::unique_ptr<BlockEngine> clone() const override {
    std::unique_ptr<std::size_t[]> entries(new (std::nothrow) std::size_t[BATCH_ENTRIES]);
    std::unique_ptr<std::uint64_t[]> named(new (std::nothrow) std::uint64_t[BATCH_ENTRIES]);
    if (!entries || !named) return nullptr;
    hs_scratch_t* scratch = nullptr;
    if (hs_alloc_scratch(database_.get(), &scratch) != HS_SUCCESS) return nullptr;
    auto* engine =
        new (std::nothrow) VectorscanEngine(database_, scratch, std::move(entries), std::move(named), every_line_);
    if (engine == nullptr) hs_free_scratch(scratch);
    return std::unique_ptr<BlockEngine>(engine);
  }
  VectorscanEngine(const VectorscanEngine&) = delete;
  VectorscanEngine& operator=(const VectorscanEngine&) = delete;

  [[nodiscard]] std::uint64_t templates_named() const override { return named_; }

  std::size_t find(const char* data, std::size_t size, std::size_t from) override {
    if (from >= size) return size;
    if (every_line_) return from;
    // `from` only grows within a stretch; a call that does not move on may
    // come with new bytes in the same buffer, so it starts afresh.
    if (data != data_ || size != size_ || !started_ || from <= last_from_) {
      data_ = data;
      size_ = size;
      scanned_ = 0;
      count_ = 0;
      head_ = 0;
      started_ = true;
    }
    last_from_ = from;
    for (;;) {
      while (head_ < count_ && entries_[head_] < from) ++head_;
      if (head_ < count_) {
        named_ = templates_[head_];
        return entries_[head_];
      }
      if (scanned_ >= size_) return size_;
      scan(std::max(scanned_, from));
    }
  }

 private:
  // Scans on from `start` (a line start) into a new batch, up to its room,
  // the end of the window or the first 0x1A; scanned_ moves to the line
  // start where the next scan goes on.
  void scan(std::size_t start) {
    count_ = 0;
    head_ = 0;
    base_ = start;
    line_start_ = start;
    line_end_ = start;  // no line named yet
    stopped_at_ = SIZE_MAX;
    std::size_t window = size_ - start;
    if (window > SCAN_WINDOW) {
      const void* lf = memrchr(data_ + start, '\n', SCAN_WINDOW);
      if (lf == nullptr) {
        // A line longer than a window: named whole, the exact step decides.
        templates_[count_] = ALL_TEMPLATES;
        entries_[count_++] = start;
        scanned_ = line_end_after(start);
        return;
      }
      window = static_cast<std::size_t>(static_cast<const char*>(lf) - (data_ + start)) + 1;
    }
    // PERF and soundness: vectorscan 5.4.9 was seen to miss a match that
    // ends at the last byte it is given (a class closure, then a class), so
    // it is given one byte more: the next line's first, or the byte the
    // stretch is always followed by. Matches that end in it are dropped.
    window_end_ = start + window;
    const hs_error_t result =
        hs_scan(database_.get(), data_ + start, static_cast<unsigned>(window + 1), 0, scratch_, on_match, this);
    if (result == HS_SCAN_TERMINATED) {
      scanned_ = stopped_at_;
    } else if (result == HS_SUCCESS) {
      scanned_ = start + window;
    } else {
      // The scan could not run: every line from here is named, one batch at a
      // time, and the exact step decides.
      templates_[count_] = ALL_TEMPLATES;
      entries_[count_++] = start;
      scanned_ = line_end_after(start);
      return;
    }
    if (unordered_) {
      // Which templates a line holds is lost in the sort: all may match.
      std::fill(templates_.get(), templates_.get() + count_, ALL_TEMPLATES);
      std::sort(entries_.get(), entries_.get() + count_);
      count_ = static_cast<std::size_t>(std::unique(entries_.get(), entries_.get() + count_) - entries_.get());
      unordered_ = false;
    }
  }

  std::size_t line_end_after(std::size_t offset) const {
    const void* lf = std::memchr(data_ + offset, '\n', size_ - offset);
    return lf == nullptr ? size_ : static_cast<std::size_t>(static_cast<const char*>(lf) - data_) + 1;
  }

  static int on_match(unsigned id, unsigned long long /*from*/, unsigned long long to, unsigned /*flags*/,
                      void* context) {
    return static_cast<VectorscanEngine*>(context)->take(id, static_cast<std::size_t>(to));
  }

  // A match that ends at `to` (past the scan's start) names the line that
  // holds its last byte. Matches come in order of their ends, so a line
  // already named is the last one named.
  int take(unsigned id, std::size_t to) {
    const std::size_t last = base_ + to - 1;
    if (last >= window_end_) return 0;
    if (last >= line_start_ && last < line_end_) {
      if (id != TEXT_END_ID) {
        templates_[count_ - 1] |= std::uint64_t{1} << id;
        return 0;
      }
      // The line's start is named already and comes before the 0x1A.
      templates_[count_ - 1] = ALL_TEMPLATES;
      stopped_at_ = line_end_;
      return 1;
    }
    if (last < line_start_) unordered_ = true;  // not expected; sorted after the scan
    const std::size_t low = unordered_ ? base_ : std::max(base_, line_end_);
    const void* lf = last > low ? memrchr(data_ + low, '\n', last - low) : nullptr;
    line_start_ = lf == nullptr ? low : static_cast<std::size_t>(static_cast<const char*>(lf) - data_) + 1;
    line_end_ = line_end_after(last);
    // A full batch stops at the first match of a line it has no room for,
    // so that every line in it has all its templates named; the next scan
    // starts at that line.
    if (count_ == BATCH_ENTRIES) {
      stopped_at_ = line_start_;
      return 1;
    }
    if (id == TEXT_END_ID) {
      // The input ends here: nothing after it is a record.
      templates_[count_] = ALL_TEMPLATES;
      entries_[count_++] = last;
      stopped_at_ = line_end_;
      return 1;
    }
    templates_[count_] = std::uint64_t{1} << id;
    entries_[count_++] = line_start_;
    return 0;
  }

  std::shared_ptr<const hs_database_t> database_;
  hs_scratch_t* scratch_;
  std::unique_ptr<std::size_t[]> entries_;  // BATCH_ENTRIES offsets, increasing
  std::unique_ptr<std::uint64_t[]> templates_;  // for each entry, the templates whose factor the line holds
  std::uint64_t named_ = ALL_TEMPLATES;     // those of the entry find() gave last
  bool every_line_;

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool started_ = false;
  std::size_t last_from_ = 0;
  std::size_t scanned_ = 0;  // every line before this has been scanned
  std::size_t window_end_ = 0;  // the end of the bytes the current scan is for
  std::size_t count_ = 0;    // entries in the batch
  std::size_t head_ = 0;     // first entry not yet passed

  // State of the scan under way.
  std::size_t base_ = 0;
  std::size_t line_start_ = 0;  // the last line named: [line_start_, line_end_)
  std::size_t line_end_ = 0;
  std::size_t stopped_at_ = 0;
  bool unordered_ = false;
};

// Owns what a failed build leaves behind.
struct BuildParts {
  hs_database_t* database = nullptr;
  hs_scratch_t* scratch = nullptr;
  ~BuildParts() {
    if (scratch != nullptr) hs_free_scratch(scratch);
    if (database != nullptr) hs_free_database(database);
  }
};

}  // namespace

std::unique_ptr<BlockEngine> make_vectorscan_engine(std::span<const Token* const> templates, bool fold_case) {
  if (hs_valid_platform() != HS_SUCCESS) return nullptr;
  const std::size_t total = templates.size() + 1;
  std::unique_ptr<LiteralFactor[]> factors(new (std::nothrow) LiteralFactor[total]);
  std::unique_ptr<const char*[]> literals(new (std::nothrow) const char*[total]);
  std::unique_ptr<std::size_t[]> lengths(new (std::nothrow) std::size_t[total]);
  std::unique_ptr<unsigned[]> flags(new (std::nothrow) unsigned[total]);
  std::unique_ptr<unsigned[]> ids(new (std::nothrow) unsigned[total]);
  std::unique_ptr<std::size_t[]> entries(new (std::nothrow) std::size_t[BATCH_ENTRIES]);
  std::unique_ptr<std::uint64_t[]> named(new (std::nothrow) std::uint64_t[BATCH_ENTRIES]);
  if (!factors || !literals || !lengths || !flags || !ids || !entries || !named) return nullptr;
  // A template is one bit of what a line is named for.
  if (templates.size() > 64) return nullptr;

  // Every template's longest literal factor: a line that holds a record some
  // template matches holds that template's factor. Folded, a template's
  // letters are capitals and a raw byte matches when it folds to one, which
  // is what a caseless literal takes (ASCII letters only).
  for (std::size_t i = 0; i < templates.size(); ++i) {
    if (!analyse_template(templates[i]).well_formed) return nullptr;
    factors[i] = longest_factor(templates[i]);
    if (factors[i].bytes.empty()) return nullptr;
    literals[i] = factors[i].bytes.data();
    lengths[i] = factors[i].bytes.size();
    flags[i] = fold_case ? HS_FLAG_CASELESS : 0;
    ids[i] = static_cast<unsigned>(i);
  }
  static constexpr char TEXT_END_BYTE[] = {TEXT_END};
  literals[templates.size()] = TEXT_END_BYTE;
  lengths[templates.size()] = 1;
  flags[templates.size()] = 0;
  ids[templates.size()] = TEXT_END_ID;

  BuildParts parts;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_lit_multi(literals.get(), flags.get(), ids.get(), lengths.get(), static_cast<unsigned>(total),
                           HS_MODE_BLOCK, nullptr, &parts.database, &error) != HS_SUCCESS) {
    if (error != nullptr) hs_free_compile_error(error);
    return nullptr;
  }
  if (hs_alloc_scratch(parts.database, &parts.scratch) != HS_SUCCESS) return nullptr;
  std::shared_ptr<const hs_database_t> database(parts.database, [](const hs_database_t* db) {
    hs_free_database(const_cast<hs_database_t*>(db));
  });
  parts.database = nullptr;
  auto* engine = new (std::nothrow)
      VectorscanEngine(std::move(database), parts.scratch, std::move(entries), std::move(named), false);
  if (engine == nullptr) return nullptr;
  parts.scratch = nullptr;
  return std::unique_ptr<BlockEngine>(engine);
}

}  // namespace trawl
