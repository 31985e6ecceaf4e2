/*
 * Builds the sweeps of tunings and holds each run against the per-record loop's. The list
 * functions start from path(), through threaded() for the runs on several threads, while at_level
 * and from_memory make variants out of paths already built. compare_paths takes any such list,
 * runs the definition once, then the paths in order until run_difference has something to report.
 * Paths are passed and changed as copies, so one list can serve many comparisons.
 */
#include "testing/path_diff.h"

#include <memory>

#include "testing/byte_diff.h"
#include "testing/streams.h"

namespace trawl::testing {
namespace {

// No plan at all, which leaves the choice of engine to the search. The plans below force one, and
// some share a prefilter and differ only in how a hit is confirmed.
constexpr auto AUTO = std::nullopt;
constexpr auto LITERAL = EnginePlan{Prefilter::LITERAL, Confirmation::EXACT};
constexpr auto VECTORSCAN = EnginePlan{Prefilter::VECTORSCAN, Confirmation::EXACT};
constexpr auto CLASSES = EnginePlan{Prefilter::BYTE_CLASS, Confirmation::PER_RECORD};
constexpr auto DFA = EnginePlan{Prefilter::BYTE_PAIR, Confirmation::AUTOMATON};
constexpr auto VECTORSCAN_DFA = EnginePlan{Prefilter::VECTORSCAN, Confirmation::AUTOMATON};
constexpr auto MULTI_LITERAL = EnginePlan{Prefilter::MULTI_LITERAL, Confirmation::EXACT};
constexpr auto ANSWERING_DFA = EnginePlan{Prefilter::BYTE_PAIR, Confirmation::EXACT};

// Leaves the thread count, range size and waiting output as SearchTuning sets them, so a list that
// needs one thread must set it afterwards.
SearchPath path(std::string name, bool records_only, std::optional<EnginePlan> engine, std::size_t read_block,
                std::size_t chunk = SIZE_MAX, std::size_t density_span = DEFAULT_DENSITY_SPAN) {
  SearchTuning tuning;
  tuning.records_only = records_only;
  tuning.engine = engine;
  tuning.read_block = read_block;
  tuning.density_span = density_span;
  return {std::move(name), tuning, chunk};
}

// Goes through path() with no engine forced and no limit on the input's chunk, then sets what only
// threaded runs vary.
SearchPath threaded(std::string name, std::size_t threads, std::size_t range_size, std::size_t waiting_output,
                    std::size_t read_block = DEFAULT_READ_BLOCK) {
  SearchPath p = path(std::move(name), false, AUTO, read_block);
  // Small reads: each stretch judged, so that the search changes hands.
  if (read_block < DEFAULT_READ_BLOCK) p.tuning.density_span = 1;
  p.tuning.threads = threads;
  p.tuning.range_size = range_size;
  p.tuning.waiting_output = waiting_output;
  return p;
}

}  // namespace

SearchPath records_path() {
  SearchPath p = path("records only, one thread", true, AUTO, DEFAULT_READ_BLOCK);
  // Pinned, so that the run every other path is judged by doesn't depend on the default thread
  // count.
  p.tuning.threads = 1;
  return p;
}

std::vector<SearchPath> file_paths() {
  // The numbers in a row are the read block, the input's chunk and the density span, in that
  // order. SIZE_MAX stands in some rows only to reach the span: "4096, SIZE_MAX, 4096" reads 4096
  // bytes, leaves the input uncut and judges every 4096 bytes.
  std::vector<SearchPath> paths = {
      path("block search", false, AUTO, DEFAULT_READ_BLOCK),
      path("literal, exact", false, LITERAL, DEFAULT_READ_BLOCK),
      path("vectorscan, exact, reads of 4096, judged every 4096 bytes", false, VECTORSCAN, 4096, SIZE_MAX, 4096),
      path("byte class, per record", false, CLASSES, DEFAULT_READ_BLOCK),
      path("byte pair, automaton", false, DFA, DEFAULT_READ_BLOCK, SIZE_MAX, 1000),
      path("vectorscan, automaton, reads of 300", false, VECTORSCAN_DFA, 300),
      // Forced, so that the scan's windows meet every set it takes, where
      // the cost model would leave some to vectorscan.
      path("multi-literal, exact, reads of 1000", false, MULTI_LITERAL, 1000),
      path("byte pair, exact, judged every 500 bytes", false, ANSWERING_DFA, DEFAULT_READ_BLOCK, SIZE_MAX, 500),
  };
  // Set on the whole list, since path() doesn't set it; a difference found here then comes from
  // the engine or the reads, not from threads.
  for (SearchPath& p : paths) p.tuning.threads = 1;
  return paths;
}

std::vector<SearchPath> thread_paths() {
  // The numbers are threads, range size, waiting output and, in one row, the read block. A range
  // of SIZE_MAX leaves each file in one piece.
  return {
      threaded("2 threads, ranges of 1 byte, 1 byte waits", 2, 1, 1),
      threaded("3 threads, ranges of 7 bytes, reads of 5, judged at every stretch", 3, 7, 64, 5),
      threaded("8 threads, ranges of 100 bytes", 8, 100, 4096),
      threaded("8 threads, whole files", 8, SIZE_MAX, DEFAULT_WAITING_OUTPUT),
  };
}

std::vector<SearchPath> stream_paths() {
  // Where a chunk is given, it caps what a read hands over whatever the block asks for: with a
  // block of 7 and a chunk of 5, no read brings more than 5 bytes.
  return {
      path("block search, reads of 1", false, AUTO, 1),
      path("literal, exact, reads of 7, input in 5s, judged every 16 bytes", false, LITERAL, 7, 5, 16),
      path("vectorscan, exact, reads of 129, judged every 200 bytes", false, VECTORSCAN, 129, SIZE_MAX, 200),
      path("byte class, per record, reads of 128, input in 3s, judged every 300 bytes", false, CLASSES, 128, 3, 300),
      path("byte pair, automaton, reads of 128, input in 3s", false, DFA, 128, 3),
      path("vectorscan, automaton, reads of 64, input in 7s", false, VECTORSCAN_DFA, 64, 7, 500),
      path("byte pair, exact, reads of 130, input in 4s", false, ANSWERING_DFA, 130, 4),
      path("records only, reads of 7", true, AUTO, 7),
  };
}

// Empty on a machine whose only level is its best, so a sweep over the result then runs nothing.
std::vector<VectorLevel> lower_vector_levels() {
  std::vector<VectorLevel> levels;
  for (const VectorLevel level : vector_levels_here()) {
    if (level != best_vector_level()) levels.push_back(level);
  }
  return levels;
}

std::vector<SearchPath> at_level(std::span<const SearchPath> paths, VectorLevel level) {
  std::vector<SearchPath> leveled(paths.begin(), paths.end());
  for (SearchPath& p : leveled) {
    p.tuning.vector_level = level;
    // The suffix keeps the report of compare_paths from naming two levels of the same path alike.
    p.name += ", vectors at " + std::string(vector_level_name(level));
  }
  return leveled;
}

std::string show_args(const std::vector<std::string>& args) {
  // The program name is written here because `args` leaves it out, as run_trawl expects.
  std::string text = "trawl";
  for (const std::string& arg : args) text += " \"" + e2e::escape_bytes(arg) + "\"";
  return text;
}

// compare_paths takes an empty report as agreement, so each check adds a line of its own before
// any diff. Statuses 0 and 2 alone give "status 0 vs 2".
std::string run_difference(const RunResult& want, const RunResult& got) {
  std::string report;
  if (want.status != got.status) {
    report += "status " + std::to_string(want.status) + " vs " + std::to_string(got.status) + "\n";
  }
  if (want.out != got.out) report += "standard output:\n" + e2e::diff_texts(want.out, got.out);
  if (want.err != got.err) report += "standard error:\n" + e2e::diff_texts(want.err, got.err);
  return report;
}

SearchPath from_memory(SearchPath path, const MemoryFiles& files) {
  // The capture refers to the caller's map and not to this function's parameter, so it stays good
  // after the return for as long as the map lives.
  path.tuning.open_file = [&files](const std::string& name) -> std::unique_ptr<InputStream> {
    const auto found = files.find(name);
    if (found == files.end()) return nullptr;
    // Each open gets its own copy of the bytes and its own position, so opening a name twice reads
    // it from the start both times.
    return std::make_unique<MemoryFile>(found->second);
  };
  return path;
}

std::string compare_paths(const std::vector<std::string>& args, std::string_view input,
                          std::span<const SearchPath> paths, const MemoryFiles* files) {
  // Shared by the definition and the paths, so both sides open their files the same way.
  const auto run_on = [&](const SearchPath& path) {
    if (files == nullptr) return run_trawl(args, input, path.chunk, path.tuning);
    const SearchPath in_memory = from_memory(path, *files);
    return run_trawl(args, input, in_memory.chunk, in_memory.tuning);
  };
  const SearchPath definition = records_path();
  // Run once and kept for the whole loop; with no paths this is the only run, and the result is
  // empty.
  const RunResult want = run_on(definition);
  for (const SearchPath& other : paths) {
    const RunResult got = run_on(other);
    // The definition goes first, which is what makes "-" its side and "+" the other path's in the
    // report.
    const std::string difference = run_difference(want, got);
    if (!difference.empty()) {
      return show_args(args) + "\n" + definition.name + " (-) and " + other.name + " (+) differ:\n" + difference;
    }
  }
  return {};
}

}  // namespace trawl::testing
