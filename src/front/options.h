// The option word and the exit statuses.
// The option word sets the flags once, before anything is compiled; the
// rest of the program only reads them. Flags travel in one `Options` value
// per run, so a process can run the program many times. The usage message
// a bad word leads to is with the other messages (front/messages.h).
// Tested by tests/unit/options_test.cpp and the end-to-end usage cases.
#pragma once

#include <string_view>

namespace trawl {

struct Options {
  bool invert = false;        // v: select the records that do not match
  bool fold_case = false;     // y: fold a..z to upper case in expressions and records
  bool count_only = false;    // c: a count per file instead of records
  bool names_only = false;    // l: file names instead of records; a file ends at its first hit
  bool number_lines = false;  // n: the record number before each selected record
  bool no_names = false;      // h: never a file name
  bool from_file = false;     // f: the expression argument names a pattern file
};

// Exit statuses, as grep users expect them.
inline constexpr int EXIT_SELECTED = 0;       // some record was selected
inline constexpr int EXIT_NONE_SELECTED = 1;  // none was
inline constexpr int EXIT_TROUBLE = 2;        // an error occurred, whatever was selected
// A run that a signal stopped (SIGINT, SIGTERM, SIGHUP) gives this and the
// signal's number, as a shell shows it; the process then ends by that signal
// (front/main.cpp), once what the run had found is out.
inline constexpr int EXIT_STOPPED_BY = 128;
[[nodiscard]] constexpr int exit_stopped_by(int signal) { return EXIT_STOPPED_BY + signal; }
// The signal a run's status says stopped it; 0 for any other status.
[[nodiscard]] constexpr int signal_that_stopped(int status) {
  return status > EXIT_STOPPED_BY ? status - EXIT_STOPPED_BY : 0;
}

// Whether the first argument is the option word (else it is the
// expression). The file names begin after the expression.
[[nodiscard]] constexpr bool is_option_word(std::string_view first_argument) {
  return first_argument.starts_with('-');
}

// Sets `options` from the option word, its leading "-" included; false when
// a byte of it is not an option letter (the flags are then of no use).
[[nodiscard]] bool parse_options(std::string_view word, Options& options);

}  // namespace trawl
