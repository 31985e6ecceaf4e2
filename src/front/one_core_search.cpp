#include "front/one_core_search.h"

#include <string_view>

#include "front/messages.h"
#include "front/printer.h"
#include "front/searcher.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/signals.h"

namespace trawl {

SearchOutcome search_one_core(const TemplateList& templates, std::span<const std::string> files,
                              InputStream& standard_input, const Options& options, Output& out, Output& err,
                              const SearchTuning& tuning) {
  Searcher searcher(templates, options, files.size(), tuning);
  Printer printer(options, files.size(), out);
  // What earlier files selected goes out before a named pipe is waited for.
  FlushBeforeWait flush_out(out);
  SearchOutcome outcome;
  const auto one = [&](InputStream& input, std::string_view name, std::string_view shown) {
    const InputResult result = searcher.search(input, name, 1, out);
    outcome.selected = outcome.selected || result.selected;
    end_input(result, result.count, name, shown, printer, out, err, outcome);
  };
  if (files.empty()) {
    // Standard input has no name in the output (it is the only input), but
    // messages name it.
    if (is_the_output(standard_input, out)) {
      not_searched(NotSearched::IS_THE_OUTPUT, STANDARD_INPUT_NAME, err, outcome);
    } else {
      one(standard_input, "", STANDARD_INPUT_NAME);
    }
    return outcome;
  }
  for (const std::string& name : files) {
    // A signal asked the run to stop: no further input is begun.
    if (out.failed() || stop_requested() != 0) break;
    const NamedInput named = open_named(tuning, name, out, &flush_out);
    // An open that waited (a named pipe) gave up at the signal.
    if (named.input == nullptr && stop_requested() != 0) break;
    if (named.input == nullptr) {
      not_searched(named.why, name, err, outcome);
      continue;
    }
    one(*named.input, name, name);
  }
  return outcome;
}

}  // namespace trawl
