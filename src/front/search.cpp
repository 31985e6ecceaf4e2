#include "front/search.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "front/messages.h"
#include "front/one_core_search.h"
#include "front/parallel_search.h"
#include "platform/cpus.h"
#include "platform/input.h"
#include "platform/record_reader.h"
#include "platform/trace.h"
#include "platform/vector_level.h"

namespace trawl {
namespace {

// Threads by default: more seldom pays, since the search soon waits on
// memory and on the one thread that writes.
constexpr std::size_t DEFAULT_THREADS_MAX = 8;
// The most TRAWL_THREADS may ask for; the message says so in words.
constexpr std::size_t THREADS_MAX = 64;
static_assert(THREADS_MAX == 64, "report_bad_threads() says 1 to 64");
// Work below this many bytes in all is done on one core: threads would
// cost more than they save. But this many files take long to open and
// close whatever they hold, and threads do that at once.
constexpr std::uint64_t SMALL_WORK = 4 << 20;
constexpr std::size_t MANY_FILES = 1024;

bool small_work(std::span<const std::string> files) {
  if (files.size() >= MANY_FILES) return false;
  std::uint64_t bytes = 0;
  for (const std::string& name : files) {
    bytes += regular_file_size(name).value_or(0);
    if (bytes >= SMALL_WORK) return false;
  }
  return true;
}

// The number TRAWL_THREADS asks for. None when it is unset or empty, and
// none, reported, when it is anything but a number from 1 to THREADS_MAX.
std::optional<std::size_t> threads_asked(Output& err) {
  const char* const text = std::getenv("TRAWL_THREADS");
  if (text == nullptr || *text == '\0') return std::nullopt;
  const std::string_view value(text);
  std::size_t threads = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), threads);
  if (error == std::errc() && end == value.data() + value.size() && threads >= 1 && threads <= THREADS_MAX) {
    return threads;
  }
  report_bad_threads(value, err);
  return std::nullopt;
}

// The vector level TRAWL_VECTORS asks for (scalar, sse2, avx2, avx512 or neon), for
// measuring one against another. None, and no message, when it is unset or
// names a level this processor lacks: the search then takes the best, which
// writes the same.
std::optional<VectorLevel> vectors_asked() {
  const char* const text = std::getenv("TRAWL_VECTORS");
  if (text == nullptr) return std::nullopt;
  const std::optional<VectorLevel> level = vector_level_named(text);
  if (!level || !vector_level_runs(*level)) return std::nullopt;
  return level;
}

// How TRAWL_READ asks files to be taken: `map` or `read`, for measuring one
// against the other; unset or empty, as the reader judges. Any other value
// is reported, and the reader judges.
ReadMode read_mode_asked(Output& err) {
  const char* const text = std::getenv("TRAWL_READ");
  if (text == nullptr || *text == '\0') return ReadMode::AUTO;
  const std::string_view value(text);
  if (value == "map") return ReadMode::MAP;
  if (value == "read") return ReadMode::READ;
  report_bad_read(value, err);
  return ReadMode::AUTO;
}

}  // namespace

std::size_t search_threads(std::span<const std::string> files, const SearchTuning& tuning, Output& err) {
  if (tuning.threads != 0) return tuning.threads;
  if (const auto asked = threads_asked(err)) {
    trace({"threads: ", *asked, ", as TRAWL_THREADS asks"});
    return *asked;
  }
  const std::size_t cpus = usable_cpus();
  const std::size_t threads = std::min(cpus, DEFAULT_THREADS_MAX);
  if (threads > 1 && small_work(files)) {
    trace({"threads: 1: fewer than ", MANY_FILES, " files and less than ", SMALL_WORK >> 20, " MiB in all"});
    return 1;
  }
  if (tracing()) {
    const std::optional<std::size_t> quota = cpu_quota();
    trace({"threads: ", threads, ": ", cpus, " CPUs usable (", affinity_cpus(), " by the affinity, ",
           quota ? std::to_string(*quota) + " by the CPU quota" : std::string("no CPU quota"), "), at most ",
           DEFAULT_THREADS_MAX});
  }
  return threads;
}

SearchOutcome search(const TemplateList& templates, std::span<const std::string> files,
                     InputStream& standard_input, const Options& options, Output& out, Output& err,
                     const SearchTuning& tuning) {
  // Asked for standard input too, so that a bad TRAWL_THREADS is reported
  // whatever is searched; but standard input is read in order, as it
  // comes, on one core.
  const std::size_t threads = search_threads(files, tuning, err);
  SearchTuning leveled = tuning;
  if (!leveled.vector_level) {
    const auto asked = vectors_asked();
    leveled.vector_level = asked.value_or(best_vector_level());
    trace({"vectors: ", vector_level_name(*leveled.vector_level),
           asked ? ", as TRAWL_VECTORS asks" : ": the best here"});
  }
  if (!leveled.read_mode) {
    leveled.read_mode = read_mode_asked(err);
    trace({"reader: ", *leveled.read_mode == ReadMode::MAP ? "files mapped where they can be, as TRAWL_READ asks"
                       : *leveled.read_mode == ReadMode::READ ? "read, as TRAWL_READ asks"
                                                                : "read: mapping lost to it where measured"});
  }
  if (!files.empty() && threads > 1) return parallel_search(templates, files, options, out, err, leveled, threads);
  if (threads > 1) trace({"threads: 1: standard input is read in order"});
  return search_one_core(templates, files, standard_input, options, out, err, leveled);
}

}  // namespace trawl
