// Test-only: one run compared across search paths. The per-record loop
// (SearchTuning::records_only) defines what a run writes; every other path
// (block search by each engine, reads of any size) must write
// the same bytes on standard output and standard error and end with the
// same status. A difference is reported as the arguments, the path that
// differs, and a line diff of each stream, every byte readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "front/search_tuning.h"
#include "platform/vector_level.h"
#include "testing/in_process.h"

namespace trawl::testing {

// A way of running the same arguments: a tuning, and the most bytes each
// read of standard input hands over.
struct SearchPath {
  std::string name;
  SearchTuning tuning;
  std::size_t chunk = SIZE_MAX;
};

// The definition: the per-record loop on one thread, reading everything as
// it comes.
[[nodiscard]] SearchPath records_path();

// Paths for runs that name files, on several threads: files searched ahead,
// and files cut into ranges so small that cuts fall everywhere, with little
// room for output that waits its turn.
[[nodiscard]] std::vector<SearchPath> thread_paths();

// Paths for runs that name regular files: block search with the engine the
// search picks and with each engine forced, in large reads, on one thread,
// one of them judging its density often enough to change hands. Small reads,
// which put read boundaries everywhere, are the standard input paths' job:
// there they cost no system call.
[[nodiscard]] std::vector<SearchPath> file_paths();

// Paths for runs on standard input: block search with reads of 1, 7 and
// 129 bytes by each engine, standard input handing over odd amounts, the
// density judged every few stretches so that the engine and the per-record
// loop take turns, and the per-record loop itself in small reads.
[[nodiscard]] std::vector<SearchPath> stream_paths();

// The vector levels this machine has but the best, which the paths take by
// default: the sweeps run them on a share of their cases.
[[nodiscard]] std::vector<VectorLevel> lower_vector_levels();

// `paths` with their kernels forced to `level`, which the names say.
[[nodiscard]] std::vector<SearchPath> at_level(std::span<const SearchPath> paths, VectorLevel level);

// The arguments as one readable line, each one escaped and quoted.
[[nodiscard]] std::string show_args(const std::vector<std::string>& args);

// Empty when the two runs wrote the same bytes and ended alike; otherwise
// what differs: the statuses, and a diff of each stream that differs
// ("-" for `want` only, "+" for `got` only).
[[nodiscard]] std::string run_difference(const RunResult& want, const RunResult& got);

// Named files held in memory, by name: a run given them opens each named
// file from here (an unknown name can't be opened) and reads it as it reads
// a regular file, in order or by position from several threads, without a
// system call. A sweep of thousands of runs over the same few files spends
// most of its time in the system's open, stat, read and close otherwise.
using MemoryFiles = std::map<std::string, std::string, std::less<>>;

// `path` with its named files opened from `files`, which must outlive it.
[[nodiscard]] SearchPath from_memory(SearchPath path, const MemoryFiles& files);

// Runs `args` on `input` along records_path() and along each of `paths`;
// empty when all agree, else the report of the first that does not. With
// `files`, every run (the definition's too) opens its named files there.
[[nodiscard]] std::string compare_paths(const std::vector<std::string>& args, std::string_view input,
                                        std::span<const SearchPath> paths, const MemoryFiles* files = nullptr);

}  // namespace trawl::testing
