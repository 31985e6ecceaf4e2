#include "front/search_input.h"

#include "front/messages.h"
#include "front/printer.h"
#include "front/searcher.h"
#include "platform/input.h"
#include "platform/output.h"

namespace trawl {

NamedInput open_named(const SearchTuning& tuning, const std::string& name, const Output& out, ReadWait* wait) {
  NamedInput named;
  // Only the file system's opener is given the error to fill in; after the tuning's opener it
  // stays 0.
  named.input = tuning.open_file ? tuning.open_file(name) : open_input_file(name, wait, &named.error);
  if (named.input == nullptr) {
    named.why = NotSearched::CANNOT_OPEN;
    return named;
  }
  if (is_the_output(*named.input, out)) {
    // Dropped so that the pointer and the reason agree: input is null whenever why is not NO.
    named.input.reset();
    named.why = NotSearched::IS_THE_OUTPUT;
  }
  return named;
}

bool is_the_output(const InputStream& input, const Output& out) {
  // The input's identity is not even asked for unless output goes to a
  // regular file.
  const auto output = out.identity();
  return output && input.identity() == output;
}

void not_searched(NotSearched why, std::string_view name, Output& err, SearchOutcome& outcome) {
  if (why == NotSearched::IS_THE_OUTPUT) {
    report_is_the_output(name, err);
  } else {
    report_cannot_open(name, err);
  }
  outcome.trouble = true;
}

void end_input(const InputResult& result, std::int64_t count, std::string_view name, std::string_view shown,
               Printer& printer, Output& out, Output& err, SearchOutcome& outcome) {
  // Stopped by a signal: its count would be of part of it.
  if (out.failed() || result.interrupted) return;
  if (result.read_error != 0) {
    report_cannot_read(shown, result.read_error, err);
    outcome.trouble = true;
  }
  printer.print_count(name, count);
}

}  // namespace trawl
