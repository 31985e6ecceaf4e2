#include "match/record/matcher.h"

#include <cstring>

namespace trawl {

void MatchScratch::reserve(std::size_t tokens) {
  reserve_memo(tokens);
  // A template has no more elements than tokens; one more bit marks the end.
  reserve_live(tokens / 64 + 1);
}

void MatchScratch::reserve_memo(std::size_t tokens) {
  if (failed_.size() < tokens) failed_.resize(tokens, FailedRow{});
  dirty_.reserve(tokens);
  frames_.reserve(tokens);
}

namespace {

enum class Step : std::uint8_t { FAIL, CONSUMED_NOTHING, CONSUMED_ONE };

}  // namespace

// One match_line call: the record, and the scratch it borrows.
class Matching {
 public:
  Matching(std::string_view record, MatchScratch& scratch)
      : text_(record.data()), length_(record.size()), scratch_(scratch) {}

  ~Matching() {
    for (std::uint32_t ordinal : scratch_.dirty_) scratch_.failed_[ordinal] = {};
    scratch_.dirty_.clear();
  }
  Matching(const Matching&) = delete;
  Matching& operator=(const Matching&) = delete;

  // omatch: the byte past the end of the record is the terminating zero,
  // which no token matches.
  Step omatch(std::size_t position, const Token& token) {
    if (position >= length_) return Step::FAIL;
    const char c = text_[position];
    switch (token.type) {
      case TokenType::LITCHAR:
        return signed_byte(c) == token.lchar ? Step::CONSUMED_ONE : Step::FAIL;
      case TokenType::BOL:
        return position == 0 ? Step::CONSUMED_NOTHING : Step::FAIL;
      case TokenType::ANY:
        return c != '\n' ? Step::CONSUMED_ONE : Step::FAIL;
      case TokenType::EOL:
        return c == '\n' ? Step::CONSUMED_NOTHING : Step::FAIL;
      case TokenType::CCL:
        return class_has(signed_byte(c), *token.string) ? Step::CONSUMED_ONE : Step::FAIL;
      case TokenType::NCCL:
        return class_has(signed_byte(c), *token.string) ? Step::FAIL : Step::CONSUMED_ONE;
      default:
        ++scratch_.impossible_;
        return Step::FAIL;
    }
  }

  // match_here from `start` with the tokens from `first` on, recursion
  // unrolled onto the frame stack.
  bool match_here(std::size_t start, const Token* first) {
    auto& frames = scratch_.frames_;
    frames.clear();
    std::size_t position = start;
    const Token* token = first;
    for (;;) {
      const Token* const entry = token;
      const std::size_t entry_position = position;
      bool failed = !frames.empty() && has_failed(*entry, entry_position);
      while (!failed && token != nullptr) {
        if (token->type == TokenType::CLOSURE && token->next != nullptr) {
          const Token& operand = *token->next;
          const std::size_t low = position;
          // The operand is taken as often as it matches. A token that
          // consumes nothing is never made an operand; stopping on one keeps
          // a hand-made template from looping.
          while (omatch(position, operand) == Step::CONSUMED_ONE) ++position;
          if (operand.next == nullptr) return true;  // the template ended
          frames.push_back({entry, operand.next, static_cast<std::uint8_t>(entry_position),
                            static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(position)});
          token = operand.next;
          break;
        }
        const Step step = omatch(position, *token);
        if (step == Step::FAIL) {
          failed = true;
          break;
        }
        if (step == Step::CONSUMED_ONE) ++position;
        token = token->next;
      }
      if (!failed) {
        if (token == nullptr) return true;
        continue;  // a closure pushed a frame: try its rest from the longest
      }
      if (!frames.empty()) mark_failed(*entry, entry_position);
      // Back off: the innermost closure tries one character less; a closure
      // that has tried every count makes its own call fail in turn.
      for (;;) {
        if (frames.empty()) return false;
        auto& frame = frames.back();
        if (frame.next > frame.low) {
          --frame.next;
          position = frame.next;
          token = frame.rest;
          break;
        }
        const Token* const failed_entry = frame.entry;
        const std::size_t failed_position = frame.entry_position;
        frames.pop_back();
        if (!frames.empty()) mark_failed(*failed_entry, failed_position);
      }
    }
  }

  bool match_line(const Token* tmpl) {
    if (tmpl == nullptr) return false;
    // Exact shortcuts: a first LITCHAR can only match where its byte is, a
    // first BOL only at the record start; every other start fails at once.
    if (tmpl->type == TokenType::BOL) return length_ != 0 && match_here(0, tmpl);
    if (tmpl->type == TokenType::LITCHAR) {
      const char c = static_cast<char>(tmpl->lchar);
      for (std::size_t start = 0; start < length_; ++start) {
        const void* at = std::memchr(text_ + start, c, length_ - start);
        if (at == nullptr) return false;
        start = static_cast<std::size_t>(static_cast<const char*>(at) - text_);
        if (match_here(start, tmpl)) return true;
      }
      return false;
    }
    for (std::size_t start = 0; start < length_; ++start) {
      if (match_here(start, tmpl)) return true;
    }
    return false;
  }

 private:
  // The search sizes the scratch before it starts; a caller that did not
  // still gets the right answer, at the price of an allocation here.
  bool has_failed(const Token& token, std::size_t position) const {
    if (token.ordinal >= scratch_.failed_.size()) return false;
    return (scratch_.failed_[token.ordinal].bits[position >> 6] >> (position & 63)) & 1u;
  }
  void mark_failed(const Token& token, std::size_t position) {
    if (token.ordinal >= scratch_.failed_.size()) scratch_.failed_.resize(token.ordinal + 1, {});
    auto& row = scratch_.failed_[token.ordinal];
    if ((row.bits[0] | row.bits[1]) == 0) scratch_.dirty_.push_back(token.ordinal);
    row.bits[position >> 6] |= std::uint64_t{1} << (position & 63);
  }

  const char* text_;
  std::size_t length_;
  MatchScratch& scratch_;
};

bool match_line(std::string_view record, const Token* tmpl, MatchScratch& scratch) {
  if (record.size() > RECORD_CHARS) record = record.substr(0, RECORD_CHARS);
  return Matching(record, scratch).match_line(tmpl);
}

std::optional<LineMatcher> LineMatcher::build(const Token* tmpl, MatcherKind kind) {
  const TemplateShape shape = analyse_template(tmpl);
  switch (kind) {
    case MatcherKind::AUTO:
      if (auto literal = LiteralMatcher::build(shape)) return LineMatcher(shape, std::move(*literal));
      // PERF: the backtracker is linear on a template without closures too,
      // but it tries a chain of tokens from every start position with its
      // memo; the bit-parallel matcher takes each byte once, for all of them.
      if (auto fast = BitParallelMatcher::build(shape)) return LineMatcher(shape, std::move(*fast));
      return LineMatcher(shape, Backtracker::build(shape));
    case MatcherKind::LITERAL:
      if (auto literal = LiteralMatcher::build(shape)) return LineMatcher(shape, std::move(*literal));
      return std::nullopt;
    case MatcherKind::BIT_PARALLEL:
      if (auto fast = BitParallelMatcher::build(shape)) return LineMatcher(shape, std::move(*fast));
      return std::nullopt;
    case MatcherKind::BACKTRACK:
      return LineMatcher(shape, Backtracker::build(shape));
  }
  return std::nullopt;
}

LineMatcher::LineMatcher(const Token* tmpl) : LineMatcher(*build(tmpl, MatcherKind::AUTO)) {}

void LineMatcher::prepare(MatchScratch& scratch) const {
  if (const auto* fast = std::get_if<BitParallelMatcher>(&matcher_)) fast->prepare(scratch);
  if (const auto* backtracker = std::get_if<Backtracker>(&matcher_)) backtracker->prepare(scratch);
}

MatcherKind LineMatcher::kind() const {
  if (std::holds_alternative<LiteralMatcher>(matcher_)) return MatcherKind::LITERAL;
  if (std::holds_alternative<BitParallelMatcher>(matcher_)) return MatcherKind::BIT_PARALLEL;
  return MatcherKind::BACKTRACK;
}

}  // namespace trawl
