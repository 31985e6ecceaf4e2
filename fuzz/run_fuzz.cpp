// A whole run in-process: an option word (option letters, now and then a byte
// that is not one), an expression, input bytes on standard input and, now and
// then, as named files, among them one that does not exist. Every run must end
// normally, with no sanitizer report, and keep these, or it traps:
//   - the status is 0, 1 or 2, and standard error begins with the banner;
//   - status 2 comes exactly with a message: on standard error (usage, a file
//     that can't be opened) or, for an illegal expression, on standard output,
//     which then holds nothing else; any other run writes the listing first;
//   - under -n, with records written and only standard input, status 0 comes
//     exactly with a numbered record right after the listing's last dash line;
//   - the same run read in other chunk sizes writes the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "front/messages.h"
#include "front/options.h"
#include "input_bytes.h"
#include "memory_file.h"
#include "testing/in_process.h"
#include "testing/templates.h"

namespace {

// Option word, expression and input together. The matcher's work grows with
// the template length times the record count; past a few KiB executions get
// slow without reaching anything new (records are cut at 127 characters, so
// long lines only repeat).
constexpr std::size_t INPUT_LIMIT = 4 * 1024;
constexpr std::size_t MAX_FILES = 3;  // a mask: two bits of the control byte
constexpr std::size_t MAX_CHUNK = 300;
constexpr std::string_view LETTERS = "cefhlnvyCEFHLNVY-";
constexpr std::string_view ILLEGAL = "Illegal expression: ";
constexpr const char* MISSING_FILE = "/nonexistent/trawl-fuzz-input";

bool numbered_record_after_listing(std::string_view out) {
  for (std::size_t at = 0; (at = out.find(trawl::testing::DASH_LINE, at)) != std::string_view::npos; ++at) {
    const std::size_t after = at + trawl::testing::DASH_LINE.size();
    if (after < out.size() && out[after] >= '0' && out[after] <= '9') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > INPUT_LIMIT) return -1;
  static trawl::fuzzing::MemoryFile pattern_file;
  static trawl::fuzzing::MemoryFile input_file;

  // A control byte (0x01: an option word; 0x02: no expression; 0x0C: how
  // many files are named; 0x10: the last of them is missing), a byte for the
  // read size of the second run, then the option word's letters (taken even
  // when there is no word) and the expression, each ended by a zero byte (an
  // argument holds none), then the input.
  trawl::fuzzing::InputBytes bytes(data, size);
  const std::uint8_t control = bytes.byte();
  const bool has_word = (control & 0x01) != 0;
  const bool has_expression = (control & 0x02) == 0;
  const std::size_t file_count = (control >> 2) & MAX_FILES;  // 0..3
  const std::size_t chunk = 1 + bytes.byte() % MAX_CHUNK;

  std::vector<std::string> args;  // run_trawl adds the program name
  trawl::Options options;
  bool word_valid = true;
  const std::string_view letters = bytes.field();
  if (has_word) {
    // Mostly option letters: a letter stays itself, most other bytes pick
    // one, and the top sixteen stay as they are to reach the bad-option path.
    std::string word = "-";
    for (const char c : letters) {
      const auto b = static_cast<std::uint8_t>(c);
      const bool keep = LETTERS.find(c) != std::string_view::npos || b >= 0xF0;
      word.push_back(keep ? c : LETTERS[b % LETTERS.size()]);
    }
    word_valid = trawl::parse_options(word, options);
    args.push_back(word);
  }
  const std::string expression(bytes.field());
  const std::string input(bytes.rest());
  if (has_expression) {
    if (options.from_file) {
      pattern_file.fill(expression);
      args.push_back(pattern_file.path());
    } else {
      args.push_back(expression);
    }
    if (file_count != 0) input_file.fill(input);
    // The input file as often as asked, and the missing one last.
    for (std::size_t i = 0; i < file_count; ++i) {
      args.emplace_back(i + 1 < file_count || (control & 0x10) == 0 ? input_file.path() : MISSING_FILE);
    }
  }

  const trawl::testing::RunResult first = trawl::testing::run_trawl(args, input);
  if (first.status < 0 || first.status > 2) __builtin_trap();
  if (!first.err.starts_with(trawl::BANNER)) __builtin_trap();
  const bool message = first.err != trawl::BANNER || first.out.starts_with(ILLEGAL);
  if ((first.status == 2) != message) __builtin_trap();
  if (first.out.starts_with(ILLEGAL) && (first.err != trawl::BANNER || !first.out.ends_with('\n'))) {
    __builtin_trap();
  }
  if (first.status != 2 && first.out.empty()) __builtin_trap();
  if (first.status != 2 && word_valid && options.number_lines && !options.count_only && !options.names_only &&
      file_count == 0) {
    if ((first.status == 0) != numbered_record_after_listing(first.out)) __builtin_trap();
  }

  if (trawl::testing::run_trawl(args, input, chunk) != first) __builtin_trap();
  return 0;
}
