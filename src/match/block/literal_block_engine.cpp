#include "match/block/literal_block_engine.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "match/byte_frequency.h"
#include "pattern/text.h"
#include "platform/bytes.h"
#include "platform/kernels.h"
#include "platform/record_reader.h"
#include "platform/trace.h"

namespace trawl {
namespace {

[[nodiscard]] constexpr bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// Nothing changes as the scan goes: the scratch is there for the seam.
struct LiteralScratch final : BlockScratch {};

// The most a lead probe's byte may stand in text, in parts of
// TEXT_SHARE_WHOLE (once in 2,000 bytes).
constexpr int LEAD_SHARE = 50;

// The most two probes' shares may make, multiplied, for the long steps
// (a pair once in 1,250 bytes, were they apart).
constexpr std::int64_t WIDE_PAIR_SHARE = 8000000;

// PERF: the scan (the probe-pair kernel, platform/kernels.h) compares both
// probe bytes in every vector, and stops at a start position only where
// both fit. A scan for the rarest byte alone, with the second tested at
// each stop, made a read and scan of 256 MiB of text take twice as long as
// this one, where that byte stood once in about 400: a stop is a
// mispredicted branch, while the second load of each step comes from the
// same lines as the first and costs next to nothing. Where the rarest byte
// is much rarer than that (the kernel's lead), its stops are few enough
// that the scan for it alone wins: two compares a vector, not three. The
// first probe's load holds every byte of the stretch in turn, so the one
// compare more that finds 0x1A there lets the reader hand over stretches
// it has not looked at for it.
class LiteralBlockEngine final : public BlockEngine {
 public:
  LiteralBlockEngine(std::string factor, bool anchored, bool fold_case, VectorLevel level)
      : factor_(std::move(factor)), anchored_(anchored), fold_case_(fold_case), kernels_(&kernels_for(level)) {
    // The two rarest bytes at distinct offsets, the first one before.
    const std::size_t n = factor_.size();
    std::size_t a = 0;
    for (std::size_t i = 1; i < n; ++i) {
      if (commonness(byte(i), fold_case_) < commonness(byte(a), fold_case_)) a = i;
    }
    std::size_t b = a;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == a) continue;
      if (b == a || commonness(byte(i), fold_case_) < commonness(byte(b), fold_case_)) b = i;
    }
    first_ = a < b ? a : b;
    second_ = a < b ? b : a;
    // Folding: a letter's two cases differ in bit 0x20 alone.
    const std::size_t at[2] = {first_, second_};
    for (int i = 0; i < 2; ++i) {
      const unsigned char c = byte(at[i]);
      const bool letter = fold_case_ && is_upper(c);
      probes_.want[i] = static_cast<unsigned char>(letter ? c | 0x20 : c);
      probes_.mask[i] = letter ? 0x20 : 0;
    }
    probes_.first = first_;
    probes_.second = second_;
    probes_.rare = a == first_ ? 0 : 1;
    trace({"literal \"", TracePart::bytes(factor_), "\": probes at ", first_, " and ", second_,
           ", its rarest bytes in text"});
    // PERF: steps of 128 positions, not 64, where stops are rare: measured
    // some 3% faster on a rare word of six bytes, and 6% slower on one of
    // two common letters, whose stops come every few hundred bytes and end
    // a step that went further than it needed. A factor of one or two
    // bytes takes the short steps, and so does a pair that stands more
    // than once in 1,250 bytes of text as far as the shares tell: read in
    // blocks and scanned once each, 256 MiB took 5% less with `-y Error`
    // (r and r, together once in 430 bytes), 7% more with `function` (f
    // and u, once in 2,000).
    const std::int64_t pair_share = std::int64_t{share(byte(first_))} * share(byte(second_));
    probes_.wide = n > 2 && pair_share < WIDE_PAIR_SHARE;
    // PERF: a scan for the rarer probe alone stops, and mispredicts, at
    // each of its bytes: measured faster than comparing both probes
    // everywhere where that byte stands about once in 2,000 bytes or less
    // (a capital Q or Z, a brace), slower at once in 400 (a q): over the
    // 256 MiB corpus in blocks held in cache, the scan alone took 17-23%
    // less for `Quokka` and `Zebra` (1.3 times memchr's time, the pair's
    // 1.6), and 2.5 times as long for `quokka`.
    probes_.lead = share(byte(a)) <= LEAD_SHARE;
  }

  [[nodiscard]] std::unique_ptr<BlockScratch> make_scratch() const override {
    return std::unique_ptr<BlockScratch>(new (std::nothrow) LiteralScratch);
  }

  [[nodiscard]] bool stops_at_text_end() const override { return true; }

  // A line is named exactly: only where the whole factor was compared, or
  // where a 0x1A stopped the scan, which the searcher sees for itself.
  [[nodiscard]] Candidate find(const char* data, std::size_t size, std::size_t from,
                               BlockScratch& /*scratch*/) const override {
    const std::size_t hit = first_hit(data, size, from);
    if (hit >= size) return no_candidate(size);
    const LineBounds line = line_around(data, from, hit, size);
    return {line.start, line.end, ALL_TEMPLATES, true, false};
  }

 private:
  static constexpr std::size_t NONE = SIZE_MAX;

  // The offset of the first candidate's hit at or after `from`: a start
  // position of the whole factor, or a 0x1A; `size` when there is none.
  [[nodiscard]] std::size_t first_hit(const char* data, std::size_t size, std::size_t from) const {
    // The bytes before the first probe's offset are in no load of the scan;
    // they are few, and a call would cost more than the look.
    const std::size_t head_end = size - from < first_ ? size : from + first_;
    for (std::size_t i = from; i < head_end; ++i) {
      if (data[i] == TEXT_END) return i;
    }
    // Start positions whose factor ends within the stretch.
    const std::size_t limit = size >= factor_.size() ? size - factor_.size() + 1 : 0;
    std::size_t at = from;
    for (;;) {
      const std::size_t hit = scan(data, size, at);
      if (hit == NONE) return size;
      if (data[hit + first_] == TEXT_END) return hit + first_;
      if (hit < limit && matches_at(data + hit) && (!anchored_ || starts_record(data, from, hit))) return hit;
      at = hit + 1;
    }
  }

  [[nodiscard]] unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(factor_[i]); }

  // How often a raw byte stands for the template's byte c in text, in
  // parts of TEXT_SHARE_WHOLE.
  [[nodiscard]] int share(unsigned char c) const {
    return text_share(c) + (fold_case_ && is_upper(c) ? text_share(static_cast<unsigned char>(c | 0x20)) : 0);
  }

  // A raw byte stands for the template's byte when it is that byte, or
  // under folding when it folds to it.
  [[nodiscard]] bool same(unsigned char raw, unsigned char want) const {
    return raw == want || (fold_case_ && static_cast<unsigned char>(upcase_char(static_cast<char>(raw))) == want);
  }

  [[nodiscard]] bool matches_at(const char* p) const {
    // PERF: factors are short, and a call to memcmp costs more than the
    // compare of a few bytes.
    if (!fold_case_) {
      if (factor_.size() > 16) return std::memcmp(p, factor_.data(), factor_.size()) == 0;
      for (std::size_t i = 0; i < factor_.size(); ++i) {
        if (p[i] != factor_[i]) return false;
      }
      return true;
    }
    for (std::size_t i = 0; i < factor_.size(); ++i) {
      if (!same(static_cast<unsigned char>(p[i]), byte(i))) return false;
    }
    return true;
  }

  // Whether a record may start at `at`, where a BOL matches; `from` is a
  // line start.
  [[nodiscard]] static bool starts_record(const char* data, std::size_t from, std::size_t at) {
    if (at == from || data[at - 1] == '\n') return true;
    return record_may_start(line_start_of(data, from, at), at);
  }

  // The first start position `s` at or after `at` where the two probe bytes
  // fit (the factor may run past the stretch) or byte s + first_ is 0x1A,
  // for every s with s + first_ < size; or NONE.
  [[nodiscard]] std::size_t scan(const char* data, std::size_t size, std::size_t at) const {
    return kernels_->find_probe_pair(probes_, data, size, at);
  }

  std::string factor_;
  bool anchored_;
  bool fold_case_;
  const Kernels* kernels_;
  std::size_t first_ = 0;
  std::size_t second_ = 0;
  ProbePair probes_;
};

}  // namespace

std::unique_ptr<const BlockEngine> make_literal_block_engine(const TemplateShape& shape, bool fold_case,
                                                             VectorLevel level) {
  if (shape.factor.bytes.empty()) return nullptr;
  // A factor longer than a record can never match; the scan still only
  // names candidates, so any length is sound.
  return std::unique_ptr<const BlockEngine>(
      new (std::nothrow) LiteralBlockEngine(shape.factor.bytes, shape.factor.anchored, fold_case, level));
}

}  // namespace trawl
