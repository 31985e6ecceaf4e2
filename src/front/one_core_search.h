// The search on one core: every input in the order named, record by record,
// against every template from the last loaded to the first; a record goes
// to the printer once per template it is selected by. It is what the search
// on several threads (front/parallel_search.h) must write, byte for byte.
// Tested by the end-to-end cases, tests/unit/run_test.cpp and the
// differential tests.
#pragma once

#include <span>
#include <string>

#include "front/load_patterns.h"
#include "front/options.h"
#include "front/search_input.h"
#include "front/search_tuning.h"

namespace trawl {

class InputStream;
class Output;

// Searches the named files in order, or `standard_input` when there are
// none.
[[nodiscard]] SearchOutcome search_one_core(const TemplateList& templates, std::span<const std::string> files,
                                            InputStream& standard_input, const Options& options, Output& out,
                                            Output& err, const SearchTuning& tuning);

}  // namespace trawl
