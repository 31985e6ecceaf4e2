#include "match/block/multi_literal_block_engine.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "platform/bytes.h"

namespace trawl {

namespace {

constexpr std::size_t BUCKETS = 8;

[[nodiscard]] char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

}  // namespace

// Builds the scan's tables: the literals folded where the search folds,
// one entry for each distinct literal, ordered so that those sharing their
// first bytes share a bucket (whose tables then let through little more
// than each alone would).
struct MultiLiteralBuilder {
  static std::unique_ptr<const MultiLiteralScan> make(std::span<const TemplateShape> shapes, bool fold_case,
                                                      VectorLevel level) {
    const std::size_t n = shapes.size();
    if (n == 0 || n > sizeof(TemplateBits) * CHAR_BIT) return nullptr;
    std::size_t total = 0;
    std::size_t longest = 0;
    for (const TemplateShape& shape : shapes) {
      if (!shape.well_formed || shape.factor.bytes.empty()) return nullptr;
      total += shape.factor.bytes.size();
      longest = std::max(longest, shape.factor.bytes.size());
    }
    if (total > UINT32_MAX) return nullptr;
    std::unique_ptr<MultiLiteralScan> scan(new (std::nothrow) MultiLiteralScan(kernels_for(level), fold_case));
    std::unique_ptr<MultiLiteralScan::Literal[]> literals(new (std::nothrow) MultiLiteralScan::Literal[n]);
    std::unique_ptr<char[]> pool(new (std::nothrow) char[total]);
    if (!scan || !literals || !pool) return nullptr;

    std::uint32_t offset = 0;
    for (std::size_t t = 0; t < n; ++t) {
      const std::string& bytes = shapes[t].factor.bytes;
      for (std::size_t k = 0; k < bytes.size(); ++k) pool[offset + k] = fold_case ? folded(bytes[k]) : bytes[k];
      literals[t] = {offset, static_cast<std::uint32_t>(bytes.size()), TemplateBits{1} << t};
      offset += static_cast<std::uint32_t>(bytes.size());
    }
    const std::size_t probes = std::min(longest, LiteralBuckets::MOST);
    const char* const base = pool.get();
    const auto bytes_less = [&](const MultiLiteralScan::Literal& a, const MultiLiteralScan::Literal& b) {
      return std::lexicographical_compare(base + a.offset, base + a.offset + a.length, base + b.offset,
                                          base + b.offset + b.length);
    };
    // Literals shorter than the probes let through every byte past them:
    // together, they spoil fewer buckets.
    std::sort(literals.get(), literals.get() + n, [&](const auto& a, const auto& b) {
      const bool a_short = a.length < probes;
      const bool b_short = b.length < probes;
      if (a_short != b_short) return a_short;
      return bytes_less(a, b);
    });
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (distinct > 0 && !bytes_less(literals[distinct - 1], literals[i]) &&
          !bytes_less(literals[i], literals[distinct - 1])) {
        literals[distinct - 1].templates |= literals[i].templates;
        continue;
      }
      literals[distinct++] = literals[i];
    }

    LiteralBuckets& buckets = scan->buckets_;
    buckets.count = probes;
    std::size_t bucket = 0;
    for (std::size_t i = 0; i < distinct; ++i) {
      const std::size_t mine = i * BUCKETS / distinct;
      while (bucket < mine) scan->bucket_first_[++bucket] = static_cast<std::uint32_t>(i);
      const auto bit = static_cast<std::uint8_t>(1u << mine);
      const MultiLiteralScan::Literal& literal = literals[i];
      for (std::size_t k = 0; k < probes; ++k) {
        if (k >= literal.length) {
          for (std::size_t nibble = 0; nibble < 16; ++nibble) {
            buckets.low[k][nibble] |= bit;
            buckets.high[k][nibble] |= bit;
          }
          continue;
        }
        const auto c = static_cast<unsigned char>(base[literal.offset + k]);
        const auto both = [&](unsigned char b) {
          buckets.low[k][b & 15] |= bit;
          buckets.high[k][b >> 4] |= bit;
        };
        both(c);
        if (fold_case && c >= 'A' && c <= 'Z') both(static_cast<unsigned char>(c + ('a' - 'A')));
      }
    }
    while (bucket < BUCKETS) scan->bucket_first_[++bucket] = static_cast<std::uint32_t>(distinct);
    scan->literals_ = std::move(literals);
    scan->pool_ = std::move(pool);
    return scan;
  }
};

std::unique_ptr<const MultiLiteralScan> MultiLiteralScan::make(std::span<const TemplateShape> shapes, bool fold_case,
                                                               VectorLevel level) {
  return MultiLiteralBuilder::make(shapes, fold_case, level);
}

TemplateBits MultiLiteralScan::confirm(const char* data, std::size_t size, std::size_t s) const {
  TemplateBits found = 0;
  const char* const at = data + s;
  const std::size_t room = size - s;
  for (unsigned in = bucket_bits(buckets_, data, size, s); in != 0; in &= in - 1) {
    const auto bucket = static_cast<std::size_t>(__builtin_ctz(in));
    for (std::uint32_t i = bucket_first_[bucket]; i < bucket_first_[bucket + 1]; ++i) {
      const Literal& literal = literals_[i];
      if (literal.length > room) continue;
      const char* const want = pool_.get() + literal.offset;
      bool same;
      if (fold_) {
        std::uint32_t k = 0;
        while (k < literal.length && folded(at[k]) == want[k]) ++k;
        same = k == literal.length;
      } else {
        same = std::memcmp(at, want, literal.length) == 0;
      }
      if (same) found |= literal.templates;
    }
  }
  return found;
}

std::size_t MultiLiteralScan::next_candidate(const char* data, std::size_t size, std::size_t from,
                                             Cursor& cursor) const {
  for (;;) {
    if (from >= size) return size;
    // The window's bits are every candidate from where it was asked for up
    // to its end.
    if (from < cursor.asked || from >= cursor.window.end) {
      cursor.window = kernels_.find_bucket_starts(buckets_, data, size, from);
      cursor.asked = from;
    }
    std::uint64_t bits = cursor.window.bits;
    if (from > cursor.window.at) bits &= ~std::uint64_t{0} << (from - cursor.window.at);
    if (bits != 0) return cursor.window.at + static_cast<std::size_t>(__builtin_ctzll(bits));
    from = cursor.window.end;
  }
}

MultiLiteralScan::Named MultiLiteralScan::next_line(const char* data, std::size_t size, std::size_t from,
                                                    Cursor& cursor) const {
  if (from >= size) return {size, size, 0};
  // `from` only grows within a stretch; a call that does not move on may
  // come with new bytes in the same buffer, so it starts afresh.
  if (data != cursor.data || size != cursor.size || !cursor.started || from <= cursor.last_from) {
    cursor.data = data;
    cursor.size = size;
    cursor.started = true;
    cursor.window = {0, 0, 0};
    cursor.asked = 0;
  }
  cursor.last_from = from;
  for (std::size_t at = from;;) {
    const std::size_t s = next_candidate(data, size, at, cursor);
    if (s >= size) return {size, size, 0};
    TemplateBits templates = confirm(data, size, s);
    if (templates == 0) {
      at = s + 1;
      continue;
    }
    ++cursor.matches;
    // Every literal of the line, so that its names are exact; a literal
    // ends before the line feed, so none that starts past it counts.
    const LineBounds line = line_around(data, from, s, size);
    const std::size_t lf = line.end - 1;
    for (std::size_t q = s + 1; (q = next_candidate(data, size, q, cursor)) < lf; ++q) {
      if (const TemplateBits more = confirm(data, size, q); more != 0) {
        templates |= more;
        ++cursor.matches;
      }
    }
    return {line.start, line.end, templates};
  }
}

namespace {

struct MultiLiteralScratch final : BlockScratch {
  MultiLiteralScan::Cursor cursor;
};

class MultiLiteralBlockEngine final : public BlockEngine {
 public:
  explicit MultiLiteralBlockEngine(std::unique_ptr<const MultiLiteralScan> scan) : scan_(std::move(scan)) {}

  [[nodiscard]] std::unique_ptr<BlockScratch> make_scratch() const override {
    return std::unique_ptr<BlockScratch>(new (std::nothrow) MultiLiteralScratch);
  }

  // Each bit came from a literal confirmed whole in the line, and every
  // literal of the line was looked for: the names are exact.
  [[nodiscard]] Candidate find(const char* data, std::size_t size, std::size_t from,
                               BlockScratch& scratch) const override {
    auto& s = static_cast<MultiLiteralScratch&>(scratch);
    const MultiLiteralScan::Named named = scan_->next_line(data, size, from, s.cursor);
    return {named.start, named.end, named.templates, true};
  }

  [[nodiscard]] std::uint64_t take_matches(BlockScratch& scratch) const override {
    return std::exchange(static_cast<MultiLiteralScratch&>(scratch).cursor.matches, 0);
  }

 private:
  const std::unique_ptr<const MultiLiteralScan> scan_;
};

}  // namespace

bool literals_fit_buckets(std::span<const TemplateShape> shapes, bool fold_case) {
  const auto same = [&](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if ((fold_case ? folded(a[k]) : a[k]) != (fold_case ? folded(b[k]) : b[k])) return false;
    }
    return true;
  };
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < shapes.size() && distinct <= BUCKETS; ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) seen = same(shapes[i].factor.bytes, shapes[j].factor.bytes);
    if (!seen) ++distinct;
  }
  return distinct <= BUCKETS;
}

std::unique_ptr<const BlockEngine> make_multi_literal_block_engine(std::span<const TemplateShape> shapes,
                                                                   bool fold_case, VectorLevel level) {
  auto scan = MultiLiteralScan::make(shapes, fold_case, level);
  if (scan == nullptr) return nullptr;
  return std::unique_ptr<const BlockEngine>(new (std::nothrow) MultiLiteralBlockEngine(std::move(scan)));
}

}  // namespace trawl
