// The case files of the end-to-end suite: one case is one entry in a plain
// text file under tests/e2e/cases/, so that adding a case never needs C++.
//
// A case file is ASCII only: every byte is printable or a line feed, so what
// a case feeds and expects can always be read; any other byte is written in
// a quoted line. Blank lines and lines beginning with "#" are ignored.
//
//   === NAME                a new case; NAME is free text, unique overall
//   args: TOKEN ...         the arguments after the program name
//   file: NAME              a file in the case's directory; its block follows
//   dir: NAME               a directory there
//   stdin:                  standard input's bytes; the block follows (empty
//                           when there is no stdin key or no block)
//   stdin: closed           the program runs with descriptor 0 closed
//   stdout:                 the exact standard output; the block follows
//   stdout: full            standard output is /dev/full (nothing to compare)
//   stdout: close-after     standard output is a pipe whose reader takes the
//                           bytes of the block that follows, compares them,
//                           and closes the pipe
//   stderr:                 standard error after the banner line, exactly
//   status: N               the exit status (required)
//   define: NAME            a named block, for "@NAME" in any case of any file
//
// A TOKEN is a run of non-blank bytes taken as written, or a double-quoted
// string with escapes: "" is an empty argument, "a b" holds a blank.
//
// A block is the run of lines after its key that begin with one of:
//   |TEXT          TEXT and a line feed ("|" alone is an empty line); a TEXT
//                  that ends in a blank is written quoted instead
//   "TEXT"         TEXT with escapes and no line feed of its own
//   "TEXT" * N     the same, N times over
//   @NAME          the block defined under that name
// Escapes: \\ \" \n \r \t \0 and \xHH (two hex digits).
//
// Tested by tests/e2e/case_file_test.cpp; a case file that does not parse
// fails the suite (CaseFiles.Parse).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trawl::e2e {

enum class StdinMode { BYTES, CLOSED };
enum class StdoutMode { CAPTURE, FULL, CLOSE_AFTER };

struct CaseEntry {
  std::string name;  // relative to the case's directory
  bool directory = false;
  std::string bytes;
};

struct Case {
  std::string name;       // as written after "==="
  std::string test_name;  // the file's stem and the name, as a test identifier
  std::string where;      // "FILE:LINE" of the "===" line
  std::vector<std::string> args;
  std::vector<CaseEntry> entries;
  StdinMode stdin_mode = StdinMode::BYTES;
  std::string stdin_bytes;
  StdoutMode stdout_mode = StdoutMode::CAPTURE;
  std::string expected_out;  // under CLOSE_AFTER, the bytes read before closing
  std::string expected_err;  // after the banner line
  int expected_status = -1;
};

struct CaseSource {
  std::string file_name;  // for messages and test names
  std::string text;
};

struct ParsedCases {
  std::vector<Case> cases;
  std::vector<std::string> errors;  // "FILE:LINE: what is wrong"
};

// Parses every source; names defined in one may be used in any.
[[nodiscard]] ParsedCases parse_cases(const std::vector<CaseSource>& sources);

}  // namespace trawl::e2e
