// The search phase: every input, record by record, against every template
// from the last loaded to the first; a record goes to the printer once per
// template it is selected by. With several threads, files (and ranges of a
// large file) are searched ahead while their output waits its turn, so
// that every run writes the same bytes as the search on one core.
// Tested by the end-to-end cases, tests/unit/run_test.cpp and the
// differential tests (tests/unit/parallel_test.cpp for the threads).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "front/load_patterns.h"
#include "front/options.h"
#include "front/search_tuning.h"

namespace trawl {

class InputStream;
class Output;
class Printer;
struct InputResult;

struct SearchOutcome {
  bool selected = false;  // some record was selected, whatever got written
  bool trouble = false;   // an input could not be opened or read, or output failed
};

// Searches the named files in order, or `standard_input` under the empty
// name when there are none.
[[nodiscard]] SearchOutcome search(const TemplateList& templates, std::span<const std::string> files,
                                   InputStream& standard_input, const Options& options, Output& out,
                                   Output& err, const SearchTuning& tuning = {});

// What follows an input's records: the message of a read error, then its
// count (`count`, over all its ranges). Nothing once output has failed.
void end_input(const InputResult& result, std::int64_t count, std::string_view name, std::string_view shown,
               Printer& printer, Output& out, Output& err, SearchOutcome& outcome);

// In place of an input that can't be opened.
void cannot_open(std::string_view name, Output& err, SearchOutcome& outcome);

// The threads a search of `files` runs on (1: the one-core search).
[[nodiscard]] std::size_t search_threads(std::span<const std::string> files, const SearchTuning& tuning,
                                         Output& err);

}  // namespace trawl
