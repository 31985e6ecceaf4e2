// The search phase: every input, record by record, against every template
// from the last loaded to the first; a record goes to the printer once per
// template it is selected by.
// Tested by the end-to-end cases and tests/unit/run_test.cpp.
#pragma once

#include <span>
#include <string>

#include "front/load_patterns.h"
#include "front/options.h"
#include "front/search_tuning.h"

namespace trawl {

class InputStream;
class Output;

struct SearchOutcome {
  bool selected = false;  // some record was selected, whatever got written
  bool trouble = false;   // an input could not be opened or read, or output failed
};

// Searches the named files in order, or `standard_input` under the empty
// name when there are none.
[[nodiscard]] SearchOutcome search(const TemplateList& templates, std::span<const std::string> files,
                                   InputStream& standard_input, const Options& options, Output& out,
                                   Output& err, const SearchTuning& tuning = {});

}  // namespace trawl
