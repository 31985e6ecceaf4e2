// An input of the search, around its records: opening it by name, and what
// follows its records (its read message and its count). The search on one
// core and the search on several threads both go through here, so that an
// input begins and ends the same way whichever of them searches it.
// Tested by the end-to-end cases and tests/unit/parallel_test.cpp, which
// holds the threads to one core's messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "front/search_tuning.h"

namespace trawl {

class InputStream;
class Output;
class Printer;
class ReadWait;
struct InputResult;

// What a search of every input gives the run.
struct SearchOutcome {
  bool selected = false;  // some record was selected, whatever got written
  bool trouble = false;   // an input could not be opened or read, or output failed
};

// Why a named input is not searched.
enum class NotSearched : unsigned char {
  NO,             // it is searched
  CANNOT_OPEN,    // it can't be opened
  IS_THE_OUTPUT,  // it is the file standard output goes to
};

struct NamedInput {
  std::unique_ptr<InputStream> input;  // none when it is not searched
  NotSearched why = NotSearched::NO;
  int error = 0;  // the errno value of an open that failed, when known
};

// The named input file, by the tuning's opener or else the file system's
// (which tells `wait` before an open that would wait: a named pipe); none
// when it can't be opened or is the very file `out` writes.
[[nodiscard]] NamedInput open_named(const SearchTuning& tuning, const std::string& name, const Output& out,
                                    ReadWait* wait = nullptr);

// `input` is the very file `out` writes (only output to a regular file can
// come back as input).
[[nodiscard]] bool is_the_output(const InputStream& input, const Output& out);

// In place of an input that is not searched: its message, and trouble.
void not_searched(NotSearched why, std::string_view name, Output& err, SearchOutcome& outcome);

// What follows an input's records: the message of a read error (naming it
// `shown`), then its count (`count`, over all its ranges). Nothing once
// output has failed, nor after a search that a signal stopped.
void end_input(const InputResult& result, std::int64_t count, std::string_view name, std::string_view shown,
               Printer& printer, Output& out, Output& err, SearchOutcome& outcome);

}  // namespace trawl
