// The option word, the usage message and the exit statuses.
// The option word sets the flags once, before anything is compiled; the
// rest of the program only reads them. Flags travel in one `Options` value
// per run, so a process can run the program many times.
// Tested by tests/unit/options_test.cpp and the end-to-end usage cases.
#pragma once

#include <string_view>

#include "trawl_version.h"

namespace trawl {

class Output;

struct Options {
  bool invert = false;        // v: select the records that do not match
  bool fold_case = false;     // y: fold a..z to upper case in expressions and records
  bool count_only = false;    // c: a count per file instead of records
  bool names_only = false;    // l: file names instead of records; a file ends at its first hit
  bool number_lines = false;  // n: the record number before each selected record
  bool no_names = false;      // h: never a file name
  bool from_file = false;     // f: the expression argument names a pattern file
};

// Usage codes, written before the usage line.
enum class Usage : int {
  NO_EXPRESSION = 1,  // no argument, or an option word with nothing after it
  NO_TEMPLATE = 2,    // nothing was loaded (an empty pattern file)
  BAD_OPTION = 3,     // a byte of the option word that is not an option letter
};

// Exit statuses, as grep users expect them.
inline constexpr int EXIT_SELECTED = 0;       // some record was selected
inline constexpr int EXIT_NONE_SELECTED = 1;  // none was
inline constexpr int EXIT_TROUBLE = 2;        // an error occurred, whatever was selected

// The version comes right after "TRAWL - ": it is the one place a user sees
// which version runs.
inline constexpr std::string_view BANNER =
    "TRAWL - " TRAWL_VERSION " - line search with a template listing; copyright (c) 2026 the trawl developers\n";

// Sets `options` from the option word, its leading "-" included; false when
// a byte of it is not an option letter (the flags are then of no use).
[[nodiscard]] bool parse_options(std::string_view word, Options& options);

void show_usage(Usage code, Output& err);

}  // namespace trawl
