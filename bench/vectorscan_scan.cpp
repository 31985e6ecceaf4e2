// Scan speed and candidate lines of the vectorscan block engine on a file:
//   trawl_vectorscan_scan FILE [-y] [EXPRESSION ...]
// With no expression, a fixed set of searches. For each: the engine walked
// over the file in stretches of whole lines as the search loop walks it, its
// speed, the lines it names, and how many of those hold no record that the
// per-record step matches (false candidates).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "match/record/matcher.h"
#include "match/block/make_block_engine.h"
#include "pattern/compile.h"
#include "pattern/heap.h"
#include "platform/output.h"
#include "testing/streams.h"
#include "platform/record_reader.h"

namespace {

using namespace trawl;

// Upper bound of one stretch, 4 MiB (4194304 bytes); run() cuts all but the last back to a line
// end.
constexpr std::size_t STRETCH_BYTES = 4u << 20;

std::string sixty_four_words() {
  static const char* const WORDS[] = {
      "time",    "file",    "system",  "user",    "output",  "input",    "process", "value",
      "number",  "string",  "default", "option",  "command", "program",  "error",   "return",
      "line",    "name",    "list",    "directory", "format", "version", "buffer",  "memory",
      "signal",  "device",  "network", "address", "server",  "client",   "socket",  "thread",
      "kernel",  "module",  "package", "library", "header",  "source",   "target",  "build",
      "install", "remove",  "update",  "config",  "script",  "shell",    "terminal", "window",
      "display", "screen",  "color",   "image",   "audio",   "video",    "print",   "search",
      "match",   "pattern", "expression", "record", "field", "column", "table", "index"};
  // The bar goes in before each word but the first, so the expression has no empty alternative at
  // either end. It has as many words as Templates has slots.
  std::string expression;
  for (const char* word : WORDS) {
    if (!expression.empty()) expression += '|';
    expression += word;
  }
  return expression;
}

// What compile_expression fills and works with. Members are built in declaration order, so the two
// texts must stand before the outputs constructed on them.
struct Templates {
  Heap heap;
  StringOutput out_text, err_text;
  Output out{out_text, 0}, err{err_text, 0};
  Token* slots[64] = {};
  std::size_t count = 0;
};

// The lines of `data` that hold a record some template matches, by the
// record rules: CR before LF dropped, records of RECORD_CHARS characters,
// each cut at its first zero byte, folded under fold_case.
std::size_t matching_lines(const std::string& data, std::span<const Token* const> templates, bool fold_case) {
  std::vector<LineMatcher> matchers;
  // All matchers share one scratch, so it is sized for the longest template.
  std::size_t longest = 0;
  for (const Token* t : templates) {
    matchers.emplace_back(t);
    longest = std::max(longest, template_length(t));
  }
  MatchScratch scratch(longest);
  std::size_t lines = 0;
  std::string line;
  std::string record;
  for (std::size_t start = 0; start < data.size();) {
    // Counts on `data` ending in a line feed, as main() sees to: were none found, npos + 1 would
    // wrap to 0 and the walk would start over.
    const std::size_t end = data.find('\n', start) + 1;
    line.assign(data, start, end - start);
    start = end;
    // Done before the cut into records, so that the dropped CR takes up no character of one.
    // "ab\r\n" becomes "ab\n"; of two CRs before the LF, one stays.
    if (line.size() >= 2 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
    bool found = false;
    for (std::size_t at = 0; at < line.size() && !found; at += RECORD_CHARS) {
      record.assign(line, at, RECORD_CHARS);
      // strlen stops at the first zero byte or at the string's end. What follows the zero is lost
      // to this record only; the next still starts RECORD_CHARS further on.
      record.resize(std::strlen(record.c_str()));
      if (fold_case) {
        for (char& c : record) {
          // Folds to upper case, ASCII letters only: 'q' (113) becomes 'Q' (81).
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
        }
      }
      for (const LineMatcher& m : matchers) found = found || m.match(record, scratch);
    }
    // Adds one at most, however many records or templates of the line match.
    lines += found;
  }
  return lines;
}

void run(const std::string& data, const std::string& expression, bool fold_case) {
  // Declared before the engine and so destroyed after it: the engine is built from templates that
  // these slots point to.
  Templates t;
  // A copy, since compile_expression is handed a writable pointer and the expression is still
  // needed for the report.
  std::string text = expression;
  CompileContext context{fold_case, t.heap, t.out, t.err};
  const CompileResult result = compile_expression(text.data(), t.slots, 64, context);
  if (!result.legal) {
    std::printf("%-40s illegal\n", expression.c_str());
    return;
  }
  t.count = result.stored;
  const std::span<const Token* const> templates(t.slots, t.count);
  const auto build_start = std::chrono::steady_clock::now();
  const auto engine =
      make_block_engine(templates, fold_case, EnginePlan{Prefilter::VECTORSCAN, Confirmation::EXACT});
  const double build_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - build_start).count();
  const auto scratch = engine != nullptr ? engine->make_scratch() : nullptr;
  if (scratch == nullptr) {
    std::printf("%-40s no engine\n", expression.c_str());
    return;
  }
  std::size_t named = 0;
  // The clock starts once engine and scratch exist and stops before matching_lines(), so the speed
  // is that of the block search alone.
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t base = 0; base < data.size();) {
    std::size_t size = std::min(STRETCH_BYTES, data.size() - base);
    const char* stretch = data.data() + base;
    // A stretch that stops short of the end of the data is cut back to just after its last line
    // feed, so no line is split between two. With that line feed at offset 4194200, size becomes
    // 4194201 and the next stretch opens with the following line.
    if (base + size < data.size()) {
      const void* lf = memrchr(stretch, '\n', size);
      size = static_cast<std::size_t>(static_cast<const char*>(lf) - stretch) + 1;
    }
    for (std::size_t from = 0; from < size;) {
      const Candidate candidate = engine->find(stretch, size, from, *scratch);
      // A start at or past the stretch's size means no further candidate. Otherwise the search
      // resumes at the candidate's end, which must lie beyond `from` for the loop to advance.
      if (candidate.start >= size) break;
      ++named;
      from = candidate.end;
    }
    base += size;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::size_t matching = matching_lines(data, templates, fold_case);
  // Long expressions keep their first 32 characters; with "... (64)" after them they fill the
  // 40-character column exactly.
  std::string shown = expression.size() > 40 ? expression.substr(0, 32) + "... (" + std::to_string(t.count) + ")"
                                             : expression;
  // MB are millions of bytes. The false count relies on every matching line being among the named
  // ones, as the subtraction is unsigned. The percentage is of all lines: 1000 named and 900
  // matching out of 20000 give 100 false, 0.50%.
  std::printf("%-40s %8.0f MB/s  build %6.1f ms  named %9zu  matching %9zu  false %8zu (%.2f%% of lines)\n",
              shown.c_str(), static_cast<double>(data.size()) / 1e6 / seconds, build_ms, named, matching,
              named - matching, 100.0 * static_cast<double>(named - matching) /
                                    static_cast<double>(std::count(data.begin(), data.end(), '\n')));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: trawl_vectorscan_scan FILE [-y] [EXPRESSION ...]\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "can't open %s\n", argv[1]);
    return 2;
  }
  std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Gives the last line its line feed, and turns an empty file into one empty line, so the line
  // count that run() divides by is not zero.
  if (data.empty() || data.back() != '\n') data += '\n';
  int first = 2;
  bool fold_case = false;
  // The option counts only straight after the file name; anywhere else "-y" is taken as an
  // expression.
  if (argc > 2 && std::strcmp(argv[2], "-y") == 0) {
    fold_case = true;
    first = 3;
  }
  std::vector<std::string> expressions(argv + first, argv + argc);
  if (expressions.empty()) {
    expressions = {"printf|socket|mutex", "[a-z][0-9][a-z]", "^The", sixty_four_words(), "[0-9][0-9]*ms"};
  }
  std::printf("%s: %zu bytes, %zu lines%s\n", argv[1], data.size(),
              static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n')), fold_case ? ", folded" : "");
  // Only a notice: the loop below still runs, and the exit status stays 0.
  if (!block_engine_available(EnginePlan{Prefilter::VECTORSCAN, Confirmation::EXACT})) {
    std::printf("no vectorscan engine: built without it, or it does not run on this processor\n");
  }
  for (const std::string& expression : expressions) run(data, expression, fold_case);
  return 0;
}
