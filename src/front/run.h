// The whole run as one function: arguments and streams in, exit status out.
// Nothing below it ends the process or touches the process's streams, so
// tests, benchmarks and fuzzers run the program in-process, many times.
// Tested by tests/unit/run_test.cpp and every end-to-end case.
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

}  // namespace trawl
