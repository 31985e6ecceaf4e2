#include "front/search_input.h"

#include "front/messages.h"
#include "front/printer.h"
#include "front/searcher.h"
#include "platform/input.h"
#include "platform/output.h"

namespace trawl {

std::unique_ptr<InputStream> open_named(const SearchTuning& tuning, const std::string& name, ReadWait* wait) {
  return tuning.open_file ? tuning.open_file(name) : open_input_file(name, wait);
}

void cannot_open(std::string_view name, Output& err, SearchOutcome& outcome) {
  report_cannot_open(name, err);
  outcome.trouble = true;
}

void end_input(const InputResult& result, std::int64_t count, std::string_view name, std::string_view shown,
               Printer& printer, Output& out, Output& err, SearchOutcome& outcome) {
  if (out.failed()) return;
  if (result.read_error != 0) {
    report_cannot_read(shown, err);
    outcome.trouble = true;
  }
  printer.print_count(name, count);
}

}  // namespace trawl
