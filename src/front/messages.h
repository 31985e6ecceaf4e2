// The program's own words: every message the front end writes, spelled here
// once, byte for byte as users and their scripts know them. Code that meets
// a fault names the message; what it means for the status and for the rest
// of the run is the caller's to decide. (The compiler's messages are the
// pattern layer's own, in pattern/compile.cpp.)
// Tested by the end-to-end cases, tests/unit/options_test.cpp (the usage
// line), tests/unit/parallel_test.cpp (TRAWL_THREADS), tests/unit/run_test.cpp
// (TRAWL_LISTING, TRAWL_TRACE), and
// tests/docs/docs_test.cpp, which holds the manual page to every text here.
#pragma once

#include <string_view>

#include "trawl_version.h"

namespace trawl {

class Output;

// The first line of standard error on every run. The version comes right
// after "TRAWL - ": it is the one place a user sees which version runs.
inline constexpr std::string_view BANNER =
    "TRAWL - " TRAWL_VERSION " - line search with a template listing; copyright (c) 2026 the trawl developers\n";

// Usage codes, written before the usage line.
enum class Usage : int {
  NO_EXPRESSION = 1,  // no argument, or an option word with nothing after it
  NO_TEMPLATE = 2,    // nothing was loaded (an empty pattern file)
  BAD_OPTION = 3,     // a byte of the option word that is not an option letter
};

// What standard input is called where a message names an input.
inline constexpr std::string_view STANDARD_INPUT_NAME = "standard input";

// On standard error.
void show_usage(Usage code, Output& err);
void report_cannot_open(std::string_view name, Output& err);
// `error` is the errno value of the failure, whose words follow the message
// after ": " (none when it is 0 or below, no errno value).
void report_cannot_read(std::string_view name, int error, Output& err);
// The named file is the one standard output goes to: searching it would
// feed it its own output, and it would grow until the disk is full.
void report_is_the_output(std::string_view name, Output& err);
void report_cannot_write_output(int error, Output& err);
void report_no_memory(Output& err);
// TRAWL_THREADS holds `value`, which is no number of threads; the value is
// shown quoted, cut to its first bytes, unprintable bytes escaped.
void report_bad_threads(std::string_view value, Output& err);
// TRAWL_LISTING holds `value`, which is neither empty nor "off"; shown as
// for TRAWL_THREADS.
void report_bad_listing(std::string_view value, Output& err);
// TRAWL_TRACE holds `value`, which is neither empty nor "1".
void report_bad_trace(std::string_view value, Output& err);
// TRAWL_READ holds `value`, which is neither `map` nor `read`; shown as for
// TRAWL_THREADS.
void report_bad_read(std::string_view value, Output& err);

// On standard output, among the search output: the matcher met a token it
// has no rule for.
void report_impossible_token(Output& out);

}  // namespace trawl
