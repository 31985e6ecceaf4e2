// How the search runs, as opposed to what it writes: nothing here changes a
// byte of the output. Tests, fuzzers and benchmarks set these to reach every
// path (the per-record path alone, small reads, one engine or another); a run from the command line takes the defaults.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "match/block/make_block_engine.h"
#include "platform/record_reader.h"
#include "platform/vector_level.h"

namespace trawl {

class InputStream;

inline constexpr std::size_t DEFAULT_READ_BLOCK = READ_BLOCK_SIZE;
inline constexpr std::size_t DEFAULT_RANGE_SIZE = 256 * 1024;
inline constexpr std::size_t DEFAULT_WAITING_OUTPUT = 1024 * 1024;
inline constexpr std::size_t DEFAULT_DENSITY_SPAN = 256 * 1024;

struct SearchTuning {
  // The per-record loop alone: every record read, folded and tried against
  // every template. It is the definition every faster path is checked against.
  bool records_only = false;
  std::optional<EnginePlan> engine = std::nullopt;
  // The vector kernels' level (platform/kernels.h) of the block engines and
  // the record reader; none takes TRAWL_VECTORS or else the best the
  // processor has. Tests force each level the machine has.
  std::optional<VectorLevel> vector_level;
  // Bytes of input the block search goes over between two judgements of
  // whether the engine or the per-record loop should take the next stretch
  // (front/searcher.cpp); tests make it tiny so that the search changes
  // hands everywhere.
  std::size_t density_span = DEFAULT_DENSITY_SPAN;
  // Bytes asked of each read.
  std::size_t read_block = DEFAULT_READ_BLOCK;
  // Whether files are mapped or read (platform/record_reader.h); none
  // takes TRAWL_READ, else reads.
  std::optional<ReadMode> read_mode;
  // Threads that search at once: 0 decides from the environment
  // (TRAWL_THREADS), the CPUs this process may use and the size of the work;
  // 1 is the one-core search.
  std::size_t threads = 0;
  // Above this many bytes a regular file is cut into ranges of about this
  // size, searched on several threads; tests make it tiny so that cuts fall
  // everywhere.
  std::size_t range_size = DEFAULT_RANGE_SIZE;
  // The most output files and ranges whose turn has not come keep between
  // them, per thread: a unit that would keep more waits for its turn.
  std::size_t waiting_output = DEFAULT_WAITING_OUTPUT;
  // Files the threads may hold open at once: 0 takes what the process's
  // limit on open files leaves. Tests give a small number with an opener
  // that fails past it.
  std::size_t open_files = 0;
  // Opens a named input file, none when it can't be; empty: from the file
  // system. Tests give files held in memory that fail where they are told.
  std::function<std::unique_ptr<InputStream>(const std::string&)> open_file;
};

}  // namespace trawl
