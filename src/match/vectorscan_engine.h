// The block engine for any set of templates: each template becomes one
// prefilter expression over the raw bytes, and one multi-pattern automaton
// (vectorscan, block mode) scans a stretch ahead, collecting the starts of
// the lines where some expression matched.
//
// A prefilter names every line that holds a record its template matches,
// and few others. Per token, with fold(b) the byte b upper-cased when it is
// a..z under fold_case, the raw bytes a character token takes are those b for
// which the token's own test passes on fold(b) (all 256 tried); every byte is
// written as \xHH, so nothing rests on the automaton's own case or class
// rules. Then:
//   - a record's line feed may stand after a dropped carriage return, and
//     is only ever last: a token that can take a line feed takes a CR too,
//     and EOL is [\r\n] (a CR or LF there names every line \r?\n would);
//   - a record ends after its line feed, so only a template's last character
//     token may take one; a token that could take nothing else, outside a
//     closure, means the template never matches;
//   - closures at the end (and at the start, unanchored) change nothing
//     about whether a record matches, and are left out;
//   - a record starts at a line start and, inside a longer line, after every
//     RECORD_CHARS characters: BOL is (?:^|[^\n]{127}) under multi-line ^,
//     which also names lines where the record start is not a multiple of
//     127 away (extra candidates only);
//   - a template left with nothing to consume (only closures, BOL or EOL)
//     matches nearly every record, and the engine then names every line.
// A 0x1A byte gets an expression of its own, and the engine names it.
// Tested by tests/unit/block_search_test.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "match/block_search.h"
#include "pattern/template.h"

namespace trawl {

// None when the templates hold a token outside the template invariants, or
// when the automaton can't be built (no supported processor, a compile
// error, no memory).
[[nodiscard]] std::unique_ptr<BlockEngine> make_vectorscan_engine(std::span<const Token* const> templates,
                                                                  bool fold_case);

// The text of a prefilter expression, kept in memory taken without throwing.
class PrefilterText {
 public:
  PrefilterText() = default;
  PrefilterText(const PrefilterText&) = delete;
  PrefilterText& operator=(const PrefilterText&) = delete;
  PrefilterText(PrefilterText&&) noexcept = default;
  PrefilterText& operator=(PrefilterText&&) noexcept = default;

  void append(std::string_view text);
  void clear() { size_ = 0; }
  // Zero-terminated; empty when nothing was appended.
  [[nodiscard]] const char* c_str() const { return data_ ? data_.get() : ""; }
  [[nodiscard]] std::string_view view() const { return {c_str(), size_}; }
  // True once an append found no memory; the text is then incomplete.
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool failed_ = false;
};

enum class PrefilterKind {
  NEVER,       // no record can match the template
  EVERY_LINE,  // nearly every record matches: name every line
  EXPRESSION,  // the lines where the expression matches
  UNSUPPORTED, // a token outside the template invariants, or no memory
};

// Translates one template; `text` receives the expression for EXPRESSION.
[[nodiscard]] PrefilterKind translate_prefilter(const Token* tmpl, bool fold_case, PrefilterText& text);

}  // namespace trawl
