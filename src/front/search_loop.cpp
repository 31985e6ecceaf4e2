#include "front/search_loop.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "front/parallel_search.h"
#include "front/printer.h"
#include "front/searcher.h"
#include "platform/cpus.h"
#include "platform/input.h"
#include "platform/output.h"

namespace trawl {
namespace {

// Threads by default: more seldom pays, since the search soon waits on
// memory and on the one thread that writes.
constexpr std::size_t DEFAULT_THREADS_MAX = 8;
// The most TRAWL_THREADS may ask for.
constexpr std::size_t THREADS_MAX = 64;
// Work below this many bytes in all is done on one core: threads would
// cost more than they save. But this many files take long to open and
// close whatever they hold, and threads do that at once.
constexpr std::uint64_t SMALL_WORK = 4 << 20;
constexpr std::size_t MANY_FILES = 1024;

void message(Output& err, std::string_view what, std::string_view name) {
  err.write(what);
  err.write(name);
  err.put('\n');
}

bool small_work(std::span<const std::string> files) {
  if (files.size() >= MANY_FILES) return false;
  std::uint64_t bytes = 0;
  for (const std::string& name : files) {
    bytes += regular_file_size(name).value_or(0);
    if (bytes >= SMALL_WORK) return false;
  }
  return true;
}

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
    one(standard_input, "", "standard input");
    return outcome;
  }
  for (const std::string& name : files) {
    if (out.failed()) break;
    const auto input = open_named(tuning, name, &flush_out);
    if (input == nullptr) {
      cannot_open(name, err, outcome);
      continue;
    }
    one(*input, name, name);
  }
  return outcome;
}

}  // namespace

std::unique_ptr<InputStream> open_named(const SearchTuning& tuning, const std::string& name, ReadWait* wait) {
  return tuning.open_file ? tuning.open_file(name) : open_input_file(name, wait);
}

void end_input(const InputResult& result, std::int64_t count, std::string_view name, std::string_view shown,
               Printer& printer, Output& out, Output& err, SearchOutcome& outcome) {
  if (out.failed()) return;
  if (result.read_error != 0) {
    message(err, "Can't read ", shown);
    outcome.trouble = true;
  }
  printer.print_count(name, count);
}

void cannot_open(std::string_view name, Output& err, SearchOutcome& outcome) {
  message(err, "Can't open ", name);
  outcome.trouble = true;
}

std::size_t search_threads(std::span<const std::string> files, const SearchTuning& tuning, Output& err) {
  if (tuning.threads != 0) return tuning.threads;
  if (const char* text = std::getenv("TRAWL_THREADS"); text != nullptr && *text != '\0') {
    const std::string_view value(text);
    std::size_t threads = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), threads);
    if (error == std::errc() && end == value.data() + value.size() && threads >= 1 && threads <= THREADS_MAX) {
      return threads;
    }
    err.write("TRAWL_THREADS is not a number from 1 to 64: ignored\n");
  }
  const std::size_t threads = std::min(usable_cpus(), DEFAULT_THREADS_MAX);
  if (threads > 1 && small_work(files)) return 1;
  return threads;
}

SearchOutcome search(const TemplateList& templates, std::span<const std::string> files,
                     InputStream& standard_input, const Options& options, Output& out, Output& err,
                     const SearchTuning& tuning) {
  // Standard input is read in order, as it comes, on one core.
  if (!files.empty()) {
    const std::size_t threads = search_threads(files, tuning, err);
    if (threads > 1) return parallel_search(templates, files, options, out, err, tuning, threads);
  }
  return search_one_core(templates, files, standard_input, options, out, err, tuning);
}

}  // namespace trawl
