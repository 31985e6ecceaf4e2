#include "match/block/class_run.h"

#include <algorithm>

#include "match/byte_frequency.h"
#include "pattern/text.h"

namespace trawl {
namespace {

// Line feed and carriage return as indexes of the byte tables.
constexpr std::size_t LF = '\n';
constexpr std::size_t CR = '\r';
// PERF: an element whose set holds more than this share of text is not
// worth a vector test besides the rarest one.
constexpr double PROBE_WORTH = 0.6;

[[nodiscard]] bool accepts(const Token& token, unsigned char c) {
  switch (token.type) {
    case TokenType::LITCHAR: return signed_byte(static_cast<char>(c)) == token.lchar;
    case TokenType::ANY: return c != '\n';
    case TokenType::CCL: return class_has(c, *token.string);
    case TokenType::NCCL: return !class_has(c, *token.string);
    default: return false;
  }
}

// One element of a run: the byte set of a character token, or of several
// at once (a bridge over closures, see best_class_run).
constexpr std::size_t MAX_UNION = 4;
struct Element {
  const Token* tokens[MAX_UNION] = {};
  std::size_t count = 0;
  [[nodiscard]] bool accepts_byte(unsigned char c) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (accepts(*tokens[i], c)) return true;
    }
    return false;
  }
};

// In a record a line feed is the last character, and only a closure's
// repetition or the end of the template may follow a character element
// that took it; so in a run only the last element, or an EOL after it, can
// stand on one. No element takes the zero that ends a record's text.
void fill_run(ClassRun& run, const Element* elements, std::size_t count, bool ends_line, bool fold_case) {
  if (count > MAX_RUN_ELEMENTS - 1) {
    count = MAX_RUN_ELEMENTS - 1;
    ends_line = false;
  }
  run.span = count + (ends_line ? 1 : 0);
  run.lf_element = run.span;
  for (std::size_t k = 0; k < count; ++k) {
    const bool may_take_lf = k + 1 == count && !ends_line;
    for (unsigned b = 1; b < 256; ++b) {
      const auto raw = static_cast<unsigned char>(b);
      const auto folded = static_cast<unsigned char>(fold_case ? upcase_char(static_cast<char>(raw)) : raw);
      if (raw == '\n' && !may_take_lf) continue;
      if (elements[k].accepts_byte(folded)) run.accept[b] |= std::uint64_t{1} << k;
    }
    if (may_take_lf && ((run.accept[LF] >> k) & 1) != 0) run.lf_element = k;
  }
  if (ends_line) {
    run.accept[LF] |= std::uint64_t{1} << count;
    run.lf_element = count;
  }
  for (unsigned b = 0; b < 256; ++b) run.scan[b] = run.accept[b];
  if (run.lf_element < run.span) run.scan[CR] |= std::uint64_t{1} << run.lf_element;

  // The rarest elements by their share of text, the rarest first.
  double shares[MAX_RUN_ELEMENTS] = {};
  std::size_t order[MAX_RUN_ELEMENTS] = {};
  run.named_share = 1;
  for (std::size_t k = 0; k < run.span; ++k) {
    int share = 0;
    for (unsigned b = 0; b < 256; ++b) {
      if (((run.scan[b] >> k) & 1) != 0) share += text_share(static_cast<unsigned char>(b));
    }
    shares[k] = static_cast<double>(share) / TEXT_SHARE_WHOLE;
    run.named_share *= shares[k];
    order[k] = k;
  }
  std::stable_sort(order, order + run.span, [&](std::size_t a, std::size_t b) { return shares[a] < shares[b]; });
  run.stop_share = 1;
  for (std::size_t i = 0; i < run.span && i < MAX_PROBES; ++i) {
    if (i != 0 && shares[order[i]] > PROBE_WORTH) break;
    run.probes[run.probe_count++] = order[i];
    run.stop_share *= shares[order[i]];
  }
  // PERF: a BOL run is tried at every line start, whatever its sets, and
  // names a line only there.
  if (run.anchored) {
    const double line_starts = static_cast<double>(text_share('\n')) / TEXT_SHARE_WHOLE;
    run.stop_share = line_starts;
    run.named_share *= line_starts;
  }
}

}  // namespace

// The template's runs of consecutive character elements outside closures,
// each ended by a closure, an EOL or the template's end; the one expected
// to cost least. A run that follows closures which follow an element E
// starts with one more element, a bridge: the byte right before the run
// is the last repetition of one of the closures, or E itself when they all
// repeat nothing; so it is in the union of their sets, and (a character
// follows it in the record) no line feed.
bool best_class_run(const TemplateShape& shape, bool fold_case, ClassRun& best) {
  if (!shape.well_formed) return false;
  Element elements[MAX_RUN_ELEMENTS];
  std::size_t count = 0;
  Element bridge;
  // The element right before the token at hand, which a run longer than
  // MAX_RUN_ELEMENTS keeps no room for.
  Element last;
  bool anchored = false;
  bool found = false;
  ClassRun run;
  const auto end_run = [&](bool ends_line) {
    if (count == 0 && bridge.count != 0 && ends_line) elements[count++] = bridge;
    if (count != 0) {
      run = ClassRun{};
      run.anchored = anchored;
      fill_run(run, elements, count, ends_line, fold_case);
      if (!found || run.cost() < best.cost()) best = run;
      found = true;
    }
    count = 0;
    anchored = false;
  };
  const Token* token = shape.first;
  if (token->type == TokenType::BOL) {
    anchored = true;
    token = token->next;
  }
  for (; token != nullptr; token = token->next) {
    if (token->type == TokenType::CLOSURE) {
      if (count != 0) bridge = last;
      // With no element before (leading closures) there is no bridge, and
      // one of too many sets is left out: the run is only shorter.
      if (bridge.count == MAX_UNION) bridge = Element{};
      if (bridge.count != 0) bridge.tokens[bridge.count++] = token->next;
      end_run(false);
      token = token->next;  // the operand
    } else if (token->type == TokenType::EOL) {
      end_run(true);
    } else {
      if (count == 0 && bridge.count != 0) elements[count++] = bridge;
      bridge = Element{};
      last = Element{{token}, 1};
      if (count < MAX_RUN_ELEMENTS) elements[count++] = last;
    }
  }
  end_run(false);
  return found;
}

}  // namespace trawl
