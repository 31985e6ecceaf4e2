#include "match/block/multi_literal_block_engine.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "match/byte_frequency.h"
#include "platform/bytes.h"
#include "platform/trace.h"

namespace trawl {

namespace {

constexpr std::size_t BUCKETS = 8;

[[nodiscard]] char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// The share of text a byte of a literal stands for (both cases of a
// folded capital).
[[nodiscard]] double literal_byte_share(unsigned char c, bool fold_case) {
  int share = text_share(c);
  if (fold_case && c >= 'A' && c <= 'Z') share += text_share(static_cast<unsigned char>(c + ('a' - 'A')));
  return static_cast<double>(share) / TEXT_SHARE_WHOLE;
}

// The share of the places of text a window of a literal's `width` bytes
// at `bytes` fits, each byte taken apart. Under `runs`, a byte met again
// in the window is taken to add nothing: text runs on in one byte
// (blanks, rules of dashes, zeros, padding) far more often than byte
// shares say, and a window would stop all along such a run, so none is
// chosen in one where another will do.
[[nodiscard]] double window_share(const char* bytes, std::size_t width, bool fold_case, bool runs) {
  double share = 1;
  for (std::size_t k = 0; k < width; ++k) {
    if (runs && std::memchr(bytes, bytes[k], k) != nullptr) continue;
    share *= literal_byte_share(static_cast<unsigned char>(bytes[k]), fold_case);
  }
  return share;
}

// Where in a literal its `width` probes let through the fewest places of
// text: the offset of its rarest window, the first of equals. A literal
// shorter than the probes has one window, at its start.
[[nodiscard]] std::size_t rarest_window(const char* bytes, std::size_t length, std::size_t width, bool fold_case) {
  if (length <= width) return 0;
  std::size_t best = 0;
  double best_share = 2;
  for (std::size_t at = 0; at + width <= length; ++at) {
    const double share = window_share(bytes + at, width, fold_case, true);
    if (share < best_share) {
      best = at;
      best_share = share;
    }
  }
  return best;
}

// The candidates that are not the start of a literal: those the scan
// confirms for nothing (a literal found costs its line, whatever scan
// found it).
[[nodiscard]] double wasted_share(double candidates, const MultiLiteralScan::Literal* literals, std::size_t count,
                                  const char* base, bool fold_case) {
  for (std::size_t i = 0; i < count; ++i) {
    double share = 1;
    for (std::uint32_t k = 0; k < literals[i].length; ++k) {
      share *= literal_byte_share(static_cast<unsigned char>(base[literals[i].offset + k]), fold_case);
    }
    candidates -= share;
  }
  return candidates > 0 ? candidates : 0;
}

// How many starts of text the tables let through, as a share of the
// starts: each bucket's probes taken as independent bytes of text, and
// the buckets summed (their starts may coincide, so this is at most).
[[nodiscard]] double candidate_share(const LiteralBuckets& buckets) {
  double total = 0;
  for (std::size_t j = 0; j < BUCKETS; ++j) {
    double share = 1;
    for (std::size_t k = 0; k < buckets.count; ++k) {
      int through = 0;
      for (unsigned c = 0; c < 256; ++c) {
        if ((buckets.low[k][c & 15] & buckets.high[k][c >> 4]) >> j & 1u) through += text_share(static_cast<unsigned char>(c));
      }
      share *= static_cast<double>(through) / TEXT_SHARE_WHOLE;
    }
    total += share;
  }
  return total;
}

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

    // PERF: a literal with a bucket of its own is probed at its rarest
    // window, so that a literal whose first bytes are common ('aaaab' on a
    // run of a, 'alphaX' among words of alpha) lets through no more starts
    // than its rare bytes do; shared buckets keep the first bytes, where
    // their literals' bytes line up.
    const bool own_buckets = distinct <= BUCKETS;
    // PERF: every probe the longest literal has (up to three): the byte
    // shares cannot tell which pairs of bytes are common (measured on the
    // 256 MiB corpus of bench/compare.sh, 'WARN|Copyright|#include' probed
    // by pairs met 'Co' 3.5 times as often as the shares say, and took 3%
    // longer than by three bytes; 'refused|denied|Killed' on logs, 40%).
    const std::size_t width = probes;
    LiteralBuckets& buckets = scan->buckets_;
    buckets.count = width;
    // The share of places the windows let through: by each literal's
    // window where the literals have buckets of their own, else by the
    // tables.
    double windows = 0;
    std::size_t bucket = 0;
    for (std::size_t i = 0; i < distinct; ++i) {
      const std::size_t mine = i * BUCKETS / distinct;
      while (bucket < mine) scan->bucket_first_[++bucket] = static_cast<std::uint32_t>(i);
      const auto bit = static_cast<std::uint8_t>(1u << mine);
      const MultiLiteralScan::Literal& literal = literals[i];
      const char* const bytes = base + literal.offset;
      const std::size_t shift = own_buckets ? rarest_window(bytes, literal.length, width, fold_case) : 0;
      scan->shift_[mine] = static_cast<std::uint32_t>(shift);
      windows += window_share(bytes + shift, std::min<std::size_t>(width, literal.length - shift), fold_case, false);
      for (std::size_t k = 0; k < width; ++k) {
        if (shift + k >= literal.length) {
          for (std::size_t nibble = 0; nibble < 16; ++nibble) {
            buckets.low[k][nibble] |= bit;
            buckets.high[k][nibble] |= bit;
          }
          continue;
        }
        const auto c = static_cast<unsigned char>(bytes[shift + k]);
        const auto both = [&](unsigned char b) {
          buckets.low[k][b & 15] |= bit;
          buckets.high[k][b >> 4] |= bit;
        };
        both(c);
        if (fold_case && c >= 'A' && c <= 'Z') both(static_cast<unsigned char>(c + ('a' - 'A')));
      }
    }
    while (bucket < BUCKETS) scan->bucket_first_[++bucket] = static_cast<std::uint32_t>(distinct);
    const double wasted =
        wasted_share(own_buckets ? windows : candidate_share(buckets), literals.get(), distinct, base, fold_case);
    scan->probes_ = width;
    scan->cost_ = bucket_scan_cost(width, wasted);
    scan->literals_ = std::move(literals);
    scan->pool_ = std::move(pool);
    return scan;
  }
};

std::unique_ptr<const MultiLiteralScan> MultiLiteralScan::make(std::span<const TemplateShape> shapes, bool fold_case,
                                                               VectorLevel level) {
  return MultiLiteralBuilder::make(shapes, fold_case, level);
}

TemplateBits MultiLiteralScan::confirm(const char* data, std::size_t size, std::size_t w) const {
  TemplateBits found = 0;
  for (unsigned in = bucket_bits(buckets_, data, size, w); in != 0; in &= in - 1) {
    const auto bucket = static_cast<std::size_t>(__builtin_ctz(in));
    // The bucket's literals start `shift` before the window; one that would
    // start before the stretch is not there.
    const std::size_t shift = shift_[bucket];
    if (w < shift) continue;
    const std::size_t s = w - shift;
    const char* const at = data + s;
    const std::size_t room = size - s;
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
      ++cursor.wasted;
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
      } else {
        ++cursor.wasted;
      }
    }
    return {line.start, line.end, templates};
  }
}

namespace {

struct MultiLiteralScratch final : BlockScratch {
  MultiLiteralScan::Cursor cursor;
  std::uint64_t seen = 0;              // bytes gone over since the last judgement
  std::uint64_t wasted_at = 0;         // cursor.wasted then
  std::unique_ptr<BlockScratch> rest;  // the other engine's, made at the turn
  bool turned = false;                 // the other engine takes the rest of the input
};

class MultiLiteralBlockEngine final : public BlockEngine {
 public:
  MultiLiteralBlockEngine(std::unique_ptr<const MultiLiteralScan> scan, MultiLiteralTurn turn,
                          std::unique_ptr<const Token*[]> templates, std::size_t count, bool fold_case,
                          VectorLevel level)
      : scan_(std::move(scan)),
        turn_(turn),
        templates_(std::move(templates)),
        count_(count),
        fold_(fold_case),
        level_(level) {}

  [[nodiscard]] std::unique_ptr<BlockScratch> make_scratch() const override {
    return std::unique_ptr<BlockScratch>(new (std::nothrow) MultiLiteralScratch);
  }

  // Each bit came from a literal confirmed whole in the line, and every
  // literal of the line was looked for: the names are exact. After the
  // turn, the other engine's answers, which are as good.
  [[nodiscard]] Candidate find(const char* data, std::size_t size, std::size_t from,
                               BlockScratch& scratch) const override {
    auto& s = static_cast<MultiLiteralScratch&>(scratch);
    if (s.turned) return rest_->find(data, size, from, *s.rest);
    const MultiLiteralScan::Named named = scan_->next_line(data, size, from, s.cursor);
    if (turn_.make_rest != nullptr && from < named.end) judge(s, named.end - from);
    return {named.start, named.end, named.templates, true};
  }

  [[nodiscard]] std::uint64_t take_matches(BlockScratch& scratch) const override {
    auto& s = static_cast<MultiLiteralScratch&>(scratch);
    std::uint64_t matches = std::exchange(s.cursor.matches, 0);
    if (s.rest != nullptr) matches += rest_->take_matches(*s.rest);
    return matches;
  }

  // Each input is judged afresh: one whose text the windows suited
  // badly says little of the next.
  void start_input(BlockScratch& scratch) const override {
    auto& s = static_cast<MultiLiteralScratch&>(scratch);
    s.turned = false;
    s.seen = 0;
    s.wasted_at = s.cursor.wasted;
    if (s.rest != nullptr) rest_->start_input(*s.rest);
  }

 private:
  // PERF: the scan's cost as it went, by the candidates it confirmed for
  // nothing: where it is more than the other engine's, that engine takes
  // the rest of the input (a text whose every place holds some literal's
  // common window, as lines of a do for 'aaaaaaaab|...').
  void judge(MultiLiteralScratch& s, std::size_t bytes) const {
    s.seen += bytes;
    if (s.seen < turn_.judged_after) return;
    const double wasted = static_cast<double>(s.cursor.wasted - s.wasted_at) / static_cast<double>(s.seen);
    s.seen = 0;
    s.wasted_at = s.cursor.wasted;
    if (bucket_scan_cost(scan_->probes(), wasted) <= turn_.most) return;
    // The turn: from the next line on. PERF: the other engine is built
    // only for a search that turns (vectorscan's takes half a millisecond
    // to build, a third of a short run), once for every thread.
    std::call_once(rest_built_, [&] { rest_ = turn_.make_rest({templates_.get(), count_}, fold_, level_); });
    if (rest_ == nullptr) return;
    if (s.rest == nullptr) s.rest = rest_->make_scratch();
    s.turned = s.rest != nullptr;
    if (s.turned) {
      trace({"multi-literal scan: the other engine takes the rest: its cost ",
             bucket_scan_cost(scan_->probes(), wasted), " is past ", turn_.most});
    }
  }

  const std::unique_ptr<const MultiLiteralScan> scan_;
  const MultiLiteralTurn turn_;
  const std::unique_ptr<const Token*[]> templates_;  // the templates, for the other engine
  const std::size_t count_;
  const bool fold_;
  const VectorLevel level_;
  mutable std::once_flag rest_built_;
  mutable std::unique_ptr<const BlockEngine> rest_;  // set once, under rest_built_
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

std::optional<double> multi_literal_scan_cost(std::span<const TemplateShape> shapes, bool fold_case) {
  if (!literals_fit_buckets(shapes, fold_case)) return std::nullopt;
  const auto scan = MultiLiteralScan::make(shapes, fold_case, VectorLevel::SCALAR);
  if (scan == nullptr) return std::nullopt;
  return scan->cost();
}

std::unique_ptr<const BlockEngine> make_multi_literal_block_engine(std::span<const TemplateShape> shapes,
                                                                   bool fold_case, VectorLevel level,
                                                                   MultiLiteralTurn turn) {
  auto scan = MultiLiteralScan::make(shapes, fold_case, level);
  if (scan == nullptr) return nullptr;
  std::unique_ptr<const Token*[]> templates(new (std::nothrow) const Token*[shapes.size()]);
  if (templates == nullptr) return nullptr;
  for (std::size_t i = 0; i < shapes.size(); ++i) templates[i] = shapes[i].first;
  return std::unique_ptr<const BlockEngine>(new (std::nothrow) MultiLiteralBlockEngine(
      std::move(scan), turn, std::move(templates), shapes.size(), fold_case, level));
}

}  // namespace trawl
