#include "match/vectorscan_engine.h"

#include <hs/hs.h>

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstring>
#include <new>

#include "platform/record_reader.h"

namespace trawl {

void PrefilterText::append(std::string_view text) {
  if (failed_) return;
  if (capacity_ - size_ <= text.size()) {
    std::size_t capacity = capacity_ == 0 ? 256 : capacity_;
    while (capacity - size_ <= text.size()) capacity *= 2;
    std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
    if (!grown) {
      failed_ = true;
      return;
    }
    if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  std::memcpy(data_.get() + size_, text.data(), text.size());
  size_ += text.size();
  data_[size_] = '\0';
}

namespace {

using ByteSet = std::bitset<256>;

// The raw bytes a character token takes: those whose folded byte passes the
// token's own test, the byte compared as signed and classes looking at its
// low seven bits, as the matcher does.
ByteSet raw_bytes_of(const Token& token, bool fold_case) {
  ByteSet set;
  for (int b = 0; b < 256; ++b) {
    const int folded = fold_case && b >= 'a' && b <= 'z' ? b - ('a' - 'A') : b;
    const std::int8_t c = signed_byte(static_cast<char>(folded));
    bool takes = false;
    switch (token.type) {
      case TokenType::LITCHAR:
        takes = c == token.lchar;
        break;
      case TokenType::ANY:
        takes = folded != '\n';
        break;
      case TokenType::CCL:
        takes = class_has(c, *token.string);
        break;
      case TokenType::NCCL:
        takes = !class_has(c, *token.string);
        break;
      default:
        break;
    }
    set[static_cast<std::size_t>(b)] = takes;
  }
  return set;
}

bool is_character_token(const Token& token) {
  return token.type == TokenType::LITCHAR || token.type == TokenType::ANY || token.type == TokenType::CCL ||
         token.type == TokenType::NCCL;
}

void append_byte(PrefilterText& text, std::size_t b) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  const char escape[4] = {'\\', 'x', DIGITS[(b >> 4) & 0xF], DIGITS[b & 0xF]};
  text.append(std::string_view(escape, 4));
}

// One byte as \xHH, several as a bracketed class of \xHH runs. Never empty.
void append_atom(PrefilterText& text, const ByteSet& set) {
  if (set.count() == 1) {
    for (std::size_t b = 0; b < 256; ++b) {
      if (set[b]) append_byte(text, b);
    }
    return;
  }
  text.append("[");
  for (std::size_t b = 0; b < 256;) {
    if (!set[b]) {
      ++b;
      continue;
    }
    std::size_t last = b;
    while (last + 1 < 256 && set[last + 1]) ++last;
    append_byte(text, b);
    if (last > b) {
      if (last > b + 1) text.append("-");
      append_byte(text, last);
    }
    b = last + 1;
  }
  text.append("]");
}

// A record's line feed is a raw LF, maybe after a CR that was dropped: CR?LF.
// It is only ever the end of an expression, where a CR or a LF alone names
// every line CR?LF would and a few more. PERF and soundness: vectorscan
// 5.4.9 was seen to miss matches of a class closure followed by \x0d?\x0a
// at the end of some stretches, and never with a one-byte class there.
constexpr char RECORD_LINE_FEED[] = "[\\x0a\\x0d]";

struct Item {
  bool eol;      // else a character token
  bool closure;  // a character token repeated zero or more times
  ByteSet set;
};

}  // namespace

PrefilterKind translate_prefilter(const Token* tmpl, bool fold_case, PrefilterText& text) {
  text.clear();
  if (tmpl == nullptr) return PrefilterKind::UNSUPPORTED;
  const std::size_t length = template_length(tmpl);
  std::unique_ptr<Item[]> items(new (std::nothrow) Item[length]);
  if (!items) return PrefilterKind::UNSUPPORTED;
  std::size_t count = 0;
  bool anchored = false;
  for (const Token* token = tmpl; token != nullptr; token = token->next) {
    switch (token->type) {
      case TokenType::BOL:
        if (token != tmpl) return PrefilterKind::UNSUPPORTED;
        anchored = true;
        break;
      case TokenType::EOL:
        if (token->next != nullptr) return PrefilterKind::UNSUPPORTED;
        items[count++] = {true, false, {}};
        break;
      case TokenType::CLOSURE: {
        const Token* operand = token->next;
        if (operand == nullptr || !is_character_token(*operand)) return PrefilterKind::UNSUPPORTED;
        items[count++] = {false, true, raw_bytes_of(*operand, fold_case)};
        token = operand;
        break;
      }
      default:
        if (!is_character_token(*token)) return PrefilterKind::UNSUPPORTED;
        items[count++] = {false, false, raw_bytes_of(*token, fold_case)};
        break;
    }
  }

  // Closures at the end can always take nothing; unanchored, so can those
  // at the start (the match then starts later).
  std::size_t end = count;
  while (end > 0 && items[end - 1].closure) --end;
  std::size_t begin = 0;
  if (!anchored) {
    while (begin < end && items[begin].closure) ++begin;
  }
  if (begin == end) return PrefilterKind::EVERY_LINE;
  // The last record of every line in a stretch ends in a line feed, which
  // a lone EOL, or a lone token that takes a line feed, matches.
  if (!anchored && end - begin == 1 && (items[begin].eol || items[begin].set['\n'])) {
    return PrefilterKind::EVERY_LINE;
  }

  // A line feed ends its record: only the last token may take one. The last
  // is no closure now, so every closure left has some token after it.
  for (std::size_t i = begin; i < end; ++i) {
    Item& item = items[i];
    if (item.eol || i + 1 == end) continue;
    item.set['\n'] = false;
    if (!item.closure && item.set.none()) return PrefilterKind::NEVER;
  }
  if (!items[end - 1].eol && items[end - 1].set.none()) return PrefilterKind::NEVER;

  if (anchored) {
    static_assert(RECORD_CHARS == 127, "the record start expression below counts 127 characters");
    text.append("(?:^|[^\\x0a]{127})");
  }
  for (std::size_t i = begin; i < end; ++i) {
    Item& item = items[i];
    if (item.eol) {
      text.append(RECORD_LINE_FEED);
      continue;
    }
    if (item.closure) {
      if (item.set.none()) continue;  // takes nothing: always zero times
      append_atom(text, item.set);
      text.append("*");
      continue;
    }
    // The last token, when it takes a line feed, takes the raw CR of a
    // CR LF as well (see RECORD_LINE_FEED).
    if (item.set['\n']) item.set['\r'] = true;
    append_atom(text, item.set);
  }
  return text.failed() ? PrefilterKind::UNSUPPORTED : PrefilterKind::EXPRESSION;
}

namespace {

// Candidate lines found by one scan ahead: a bounded batch, so that a
// stretch where nearly every line is a candidate costs one scan, not one per
// line, and memory stays fixed.
constexpr std::size_t BATCH_ENTRIES = 4096;
// hs_scan takes an unsigned length; scans stop well below it, at a line end.
constexpr std::size_t SCAN_WINDOW = std::size_t{1} << 30;
constexpr unsigned TEXT_END_ID = UINT_MAX;

class VectorscanEngine final : public BlockEngine {
 public:
  VectorscanEngine(hs_database_t* database, hs_scratch_t* scratch, std::unique_ptr<std::size_t[]> entries,
                   bool every_line)
      : database_(database), scratch_(scratch), entries_(std::move(entries)), every_line_(every_line) {}
  ~VectorscanEngine() override {
    if (scratch_ != nullptr) hs_free_scratch(scratch_);
    if (database_ != nullptr) hs_free_database(database_);
  }
  VectorscanEngine(const VectorscanEngine&) = delete;
  VectorscanEngine& operator=(const VectorscanEngine&) = delete;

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
      if (head_ < count_) return entries_[head_];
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
        hs_scan(database_, data_ + start, static_cast<unsigned>(window + 1), 0, scratch_, on_match, this);
    if (result == HS_SCAN_TERMINATED) {
      scanned_ = stopped_at_;
    } else if (result == HS_SUCCESS) {
      scanned_ = start + window;
    } else {
      // The scan could not run: every line from here is named, one batch at a
      // time, and the exact step decides.
      entries_[count_++] = start;
      scanned_ = line_end_after(start);
      return;
    }
    if (unordered_) {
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
      if (id != TEXT_END_ID) return 0;
      // The line's start is named already and comes before the 0x1A.
      stopped_at_ = line_end_;
      return 1;
    }
    if (last < line_start_) unordered_ = true;  // not expected; sorted after the scan
    const std::size_t low = unordered_ ? base_ : std::max(base_, line_end_);
    const void* lf = last > low ? memrchr(data_ + low, '\n', last - low) : nullptr;
    line_start_ = lf == nullptr ? low : static_cast<std::size_t>(static_cast<const char*>(lf) - data_) + 1;
    line_end_ = line_end_after(last);
    if (id == TEXT_END_ID) {
      // The input ends here: nothing after it is a record.
      entries_[count_++] = last;
      stopped_at_ = line_end_;
      return 1;
    }
    entries_[count_++] = line_start_;
    if (count_ == BATCH_ENTRIES) {
      stopped_at_ = line_end_;
      return 1;
    }
    return 0;
  }

  hs_database_t* database_;
  hs_scratch_t* scratch_;
  std::unique_ptr<std::size_t[]> entries_;  // BATCH_ENTRIES offsets, increasing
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
  std::unique_ptr<PrefilterText[]> texts(new (std::nothrow) PrefilterText[total]);
  std::unique_ptr<const char*[]> expressions(new (std::nothrow) const char*[total]);
  std::unique_ptr<unsigned[]> flags(new (std::nothrow) unsigned[total]);
  std::unique_ptr<unsigned[]> ids(new (std::nothrow) unsigned[total]);
  std::unique_ptr<std::size_t[]> entries(new (std::nothrow) std::size_t[BATCH_ENTRIES]);
  if (!texts || !expressions || !flags || !ids || !entries) return nullptr;

  bool every_line = false;
  std::size_t count = 0;
  for (std::size_t i = 0; i < templates.size(); ++i) {
    switch (translate_prefilter(templates[i], fold_case, texts[count])) {
      case PrefilterKind::UNSUPPORTED:
        return nullptr;
      case PrefilterKind::NEVER:
        break;
      case PrefilterKind::EVERY_LINE:
        every_line = true;
        break;
      case PrefilterKind::EXPRESSION:
        expressions[count] = texts[count].c_str();
        flags[count] = HS_FLAG_MULTILINE;
        ids[count] = static_cast<unsigned>(i);
        ++count;
        break;
    }
  }
  if (every_line) {
    auto* engine = new (std::nothrow) VectorscanEngine(nullptr, nullptr, std::move(entries), true);
    return std::unique_ptr<BlockEngine>(engine);
  }
  expressions[count] = "\\x1a";
  flags[count] = 0;
  ids[count] = TEXT_END_ID;
  ++count;

  BuildParts parts;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_multi(expressions.get(), flags.get(), ids.get(), static_cast<unsigned>(count), HS_MODE_BLOCK,
                       nullptr, &parts.database, &error) != HS_SUCCESS) {
    if (error != nullptr) hs_free_compile_error(error);
    return nullptr;
  }
  if (hs_alloc_scratch(parts.database, &parts.scratch) != HS_SUCCESS) return nullptr;
  auto* engine = new (std::nothrow) VectorscanEngine(parts.database, parts.scratch, std::move(entries), false);
  if (engine == nullptr) return nullptr;
  parts.database = nullptr;
  parts.scratch = nullptr;
  return std::unique_ptr<BlockEngine>(engine);
}

}  // namespace trawl
