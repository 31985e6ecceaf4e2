// The whole run as one function: arguments and streams in, exit status out.
// Nothing below it ends the process or touches the process's streams, so
// tests, benchmarks and fuzzers run the program in-process, many times.
// run() is also where a failure to get memory ends the run, on whichever
// thread it happened: see the memory policy in run.cpp.
// Tested by tests/unit/run_test.cpp and every end-to-end case, and under
// memory limits by tests/e2e/memory_limit_test.cpp.
#pragma once

#include <span>
#include <string>

#include "front/search_tuning.h"

namespace trawl {

class InputStream;
class OutputStream;

// `args` is the argument vector: the program name, then the arguments.
[[nodiscard]] int run(std::span<const std::string> args, InputStream& standard_input,
                      OutputStream& standard_output, OutputStream& standard_error,
                      const SearchTuning& tuning = {});

// The same from the process's own argument vector, which it copies first: a
// copy that can't be had ends the run as any other failure to get memory.
[[nodiscard]] int run(int argc, const char* const* argv, InputStream& standard_input,
                      OutputStream& standard_output, OutputStream& standard_error);

}  // namespace trawl
