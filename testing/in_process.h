// Test-only: runs the whole program in-process on strings. Kept in a library
// of its own, linked only by tests, benchmarks and fuzzers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "front/messages.h"
#include "front/search_tuning.h"

namespace trawl::testing {

struct RunResult {
  std::string out;
  std::string err;  // with the banner line
  int status;
  bool operator==(const RunResult&) const = default;
  // Standard error after the banner line, which every run writes first.
  [[nodiscard]] std::string err_after_banner() const {
    return err.starts_with(BANNER) ? err.substr(BANNER.size()) : "<no banner>" + err;
  }
};

// Runs `trawl` with `args` (the program name is added), `input` as standard
// input, read at most `chunk` bytes at a time.
RunResult run_trawl(const std::vector<std::string>& args, std::string_view input = {},
                    std::size_t chunk = SIZE_MAX, const SearchTuning& tuning = {});

}  // namespace trawl::testing
