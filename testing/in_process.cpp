/*
 * Runs the program's entry function on strings in memory, with "trawl" put in front as argv[0],
 * and returns both outputs with the exit status.
 */
#include "testing/in_process.h"

#include "front/run.h"
#include "testing/streams.h"

namespace trawl::testing {

RunResult run_trawl(const std::vector<std::string>& args, std::string_view input, std::size_t chunk,
                    const SearchTuning& tuning) {
  std::vector<std::string> argv{"trawl"};
  argv.insert(argv.end(), args.begin(), args.end());
  MemoryInput in(input, chunk);
  StringOutput out;
  StringOutput err;
  const int status = run(argv, in, out, err, tuning);
  return {out.text, err.text, status};
}

}  // namespace trawl::testing
