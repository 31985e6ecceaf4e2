#include "front/run.h"

#include <cerrno>

#include "front/load_patterns.h"
#include "front/options.h"
#include "front/search_loop.h"
#include "pattern/heap.h"
#include "platform/input.h"
#include "platform/output.h"

namespace trawl {
namespace {

struct Run {
  Output& out;
  Output& err;
  bool trouble = false;
  bool selected = false;
};

// The one way a run ends: what is buffered goes out, and the status says
// how it went. A reader that closed the pipe wanted no more, so that ends
// the run quietly; any other failed write is an error.
int quit(Run& run) {
  if (!run.out.flush() && run.out.error() != EPIPE) {
    run.err.write("Can't write standard output\n");
    run.trouble = true;
  }
  if (run.trouble) return EXIT_TROUBLE;
  return run.selected ? EXIT_SELECTED : EXIT_NONE_SELECTED;
}

int usage_error(Run& run, Usage code) {
  show_usage(code, run.err);
  run.trouble = true;
  return quit(run);
}

}  // namespace

int run(std::span<const std::string> args, InputStream& standard_input, OutputStream& standard_output,
        OutputStream& standard_error, const SearchTuning& tuning) {
  Output out(standard_output);
  Output err(standard_error, 0, &out);
  Run state{out, err};
  err.write(BANNER);

  Options options;
  std::size_t index = 1;
  if (args.size() <= index) return usage_error(state, Usage::NO_EXPRESSION);
  if (args[index].starts_with('-')) {
    if (!parse_options(args[index], options)) return usage_error(state, Usage::BAD_OPTION);
    ++index;
    if (args.size() <= index) return usage_error(state, Usage::NO_EXPRESSION);
  }

  Heap heap;
  TemplateList templates(heap);
  std::string argument = args[index++];
  LoadContext load{options, heap, out, err};
  const auto count = load_expressions(templates, TEMPLATE_ROOM, argument, load);
  if (!count) {
    state.trouble = true;
    return quit(state);
  }
  if (*count == 0) return usage_error(state, Usage::NO_TEMPLATE);

  const auto outcome = search(templates, args.subspan(index), standard_input, options, out, err, tuning);
  state.selected = outcome.selected;
  state.trouble = outcome.trouble;
  return quit(state);
}

}  // namespace trawl
