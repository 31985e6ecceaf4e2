#include "testing/path_diff.h"

#include "testing/byte_diff.h"

namespace trawl::testing {
namespace {

constexpr auto AUTO = BlockEngineKind::AUTO;
constexpr auto LITERAL = BlockEngineKind::LITERAL;
constexpr auto VECTORSCAN = BlockEngineKind::VECTORSCAN;

SearchPath path(std::string name, bool records_only, BlockEngineKind engine, std::size_t read_block,
                std::size_t chunk = SIZE_MAX) {
  SearchTuning tuning;
  tuning.records_only = records_only;
  tuning.engine = engine;
  tuning.read_block = read_block;
  return {std::move(name), tuning, chunk};
}

}  // namespace

SearchPath records_path() { return path("records only", true, AUTO, DEFAULT_READ_BLOCK); }

std::vector<SearchPath> file_paths() {
  return {
      path("block search", false, AUTO, DEFAULT_READ_BLOCK),
      path("literal engine", false, LITERAL, DEFAULT_READ_BLOCK),
      path("vectorscan engine, reads of 4096", false, VECTORSCAN, 4096),
  };
}

std::vector<SearchPath> stream_paths() {
  return {
      path("block search, reads of 1", false, AUTO, 1),
      path("literal engine, reads of 7, input in 5s", false, LITERAL, 7, 5),
      path("vectorscan engine, reads of 129", false, VECTORSCAN, 129),
      path("records only, reads of 7", true, AUTO, 7),
  };
}

std::string show_args(const std::vector<std::string>& args) {
  std::string text = "trawl";
  for (const std::string& arg : args) text += " \"" + e2e::escape_bytes(arg) + "\"";
  return text;
}

std::string run_difference(const RunResult& want, const RunResult& got) {
  std::string report;
  if (want.status != got.status) {
    report += "status " + std::to_string(want.status) + " vs " + std::to_string(got.status) + "\n";
  }
  if (want.out != got.out) report += "standard output:\n" + e2e::diff_texts(want.out, got.out);
  if (want.err != got.err) report += "standard error:\n" + e2e::diff_texts(want.err, got.err);
  return report;
}

std::string compare_paths(const std::vector<std::string>& args, std::string_view input,
                          std::span<const SearchPath> paths) {
  const SearchPath definition = records_path();
  const RunResult want = run_trawl(args, input, definition.chunk, definition.tuning);
  for (const SearchPath& other : paths) {
    const RunResult got = run_trawl(args, input, other.chunk, other.tuning);
    const std::string difference = run_difference(want, got);
    if (!difference.empty()) {
      return show_args(args) + "\n" + definition.name + " (-) and " + other.name + " (+) differ:\n" + difference;
    }
  }
  return {};
}

}  // namespace trawl::testing
