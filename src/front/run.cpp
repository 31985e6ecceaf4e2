#include "front/run.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "front/load_patterns.h"
#include "front/messages.h"
#include "front/options.h"
#include "front/search.h"
#include "pattern/heap.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/signals.h"
#include "platform/trace.h"

namespace trawl {
namespace {

// Memory, one policy for the whole program: every failure to get memory is
// reported, and none ends the process by itself.
//
// - Tokens and class sets come from the template heap (pattern/heap.h), which
//   asks for memory without throwing; the compiler reports a failure there
//   with its own messages and goes on as they say.
// - Every other allocation may throw std::bad_alloc: the argument copies,
//   the input files, the record reader, the matchers and their scratch, the
//   template analysis of the fast paths, whatever the search needs as it
//   goes. That code neither checks nor catches. On the thread that runs,
//   std::bad_alloc is caught here and only here: in run() below, for all of
//   the run, and in the other run() for the copy of the arguments, before
//   the run starts. There, what standard output has buffered goes out, "Not
//   enough memory" goes to standard error and the status is 2, as for any
//   other error.
// - The search on several threads (front/parallel_search.cpp) catches it in
//   each of its threads, where it can't be left to pass: there it stops the
//   search, and once every thread is joined it is thrown again on the
//   thread that runs, so that it ends here like any other. A thread that
//   can't be started for want of memory only makes the search slower.
// - So code under run() must let std::bad_alloc pass: no noexcept on a path
//   that allocates, no catch of its own, and no state outside the run that
//   an allocation half done would leave broken (the run ends, it never goes
//   on after the catch).
// - The output buffers are taken without throwing, and an output that gets
//   no buffer writes straight through, so the catch always has a way to
//   report.

// The C++ runtime throws std::bad_alloc from a reserve it takes as the
// process starts; a process that started too short of memory to take it
// can't throw at all, and would end on the first failure without a word. So
// a run from the command line first asks for more than that reserve, and
// ends at once, reported, when it can't have it: memory only gets scarcer
// after start-up, so a process that has this much had the reserve too.
constexpr std::size_t START_ROOM = 256 * 1024;

int out_of_memory_at_start(OutputStream& standard_error) {
  // Nothing is written yet, so the banner still comes first.
  Output err(standard_error, 0);
  err.write(BANNER);
  report_no_memory(err);
  return EXIT_TROUBLE;
}

// Whether the variable `name` holds `asked`, the one value it knows. Unset
// or empty, it does not; any other value is reported, and the run goes on
// as by default.
bool variable_asks(const char* name, std::string_view asked, void (*report_bad)(std::string_view, Output&),
                   Output& err) {
  const char* const text = std::getenv(name);
  if (text == nullptr || *text == '\0') return false;
  if (text == asked) return true;
  report_bad(text, err);
  return false;
}

// TRAWL_LISTING=off leaves the listing out of standard output, for a
// pipeline that wants only what the search writes.
bool listing_asked(Output& err) { return !variable_asks("TRAWL_LISTING", "off", report_bad_listing, err); }

// TRAWL_TRACE=1 writes the plan's trace (platform/trace.h) to standard
// error.
bool trace_asked(Output& err) { return variable_asks("TRAWL_TRACE", "1", report_bad_trace, err); }

// The trace's lines straight to the standard error stream, whole, from
// whichever thread decided: a line never waits for standard output, which
// it is no part of.
class ErrorTrace final : public TraceSink {
 public:
  explicit ErrorTrace(OutputStream& stream) : stream_(stream) {}
  void trace_line(std::string_view line) override {
    const std::lock_guard<std::mutex> hold(mutex_);
    (void)stream_.write(line);
  }

 private:
  OutputStream& stream_;
  std::mutex mutex_;
};

// The trace installed for one run.
class TraceForRun {
 public:
  TraceForRun(bool on, OutputStream& stream) : sink_(stream), on_(on) {
    if (on_) install_trace(&sink_);
  }
  ~TraceForRun() {
    if (on_) install_trace(nullptr);
  }
  TraceForRun(const TraceForRun&) = delete;
  TraceForRun& operator=(const TraceForRun&) = delete;

 private:
  ErrorTrace sink_;
  bool on_;
};

struct Run {
  Output& out;
  Output& err;
  bool listing = true;  // TRAWL_LISTING
  bool trouble = false;
  bool selected = false;
};

// The one way a run ends: what is buffered goes out, and the status says
// how it went. A reader that closed the pipe wanted no more, so that ends
// the run quietly; any other failed write is an error. A run asked to stop
// by a signal has stopped at a record, so what goes out is whole lines, and
// its status says which signal it was.
int quit(Run& run) {
  if (!run.out.flush() && run.out.error() != EPIPE) {
    report_cannot_write_output(run.out.error(), run.err);
    run.trouble = true;
  }
  if (const int signal = stop_requested(); signal != 0) return exit_stopped_by(signal);
  if (run.trouble) return EXIT_TROUBLE;
  return run.selected ? EXIT_SELECTED : EXIT_NONE_SELECTED;
}

int usage_error(Run& run, Usage code) {
  show_usage(code, run.err);
  run.trouble = true;
  return quit(run);
}

int run_with(Run& state, std::span<const std::string> args, InputStream& standard_input,
             const SearchTuning& tuning) {
  Output& out = state.out;
  Output& err = state.err;
  Options options;
  std::size_t index = 1;
  if (args.size() <= index) return usage_error(state, Usage::NO_EXPRESSION);
  if (is_option_word(args[index])) {
    if (!parse_options(args[index], options)) return usage_error(state, Usage::BAD_OPTION);
    ++index;
    if (args.size() <= index) return usage_error(state, Usage::NO_EXPRESSION);
  }

  Heap heap;
  TemplateList templates(heap);
  std::string argument = args[index++];
  LoadContext load{options, heap, out, err, state.listing};
  const auto count = load_expressions(templates, TEMPLATE_ROOM, argument, load);
  if (!count) {
    state.trouble = true;
    return quit(state);
  }
  if (*count == 0) return usage_error(state, Usage::NO_TEMPLATE);
  // A pattern file that waited on a pipe gave up at the signal.
  if (stop_requested() != 0) return quit(state);

  const auto outcome = search(templates, args.subspan(index), standard_input, options, out, err, tuning);
  state.selected = outcome.selected;
  state.trouble = outcome.trouble;
  return quit(state);
}

}  // namespace

int run(std::span<const std::string> args, InputStream& standard_input, OutputStream& standard_output,
        OutputStream& standard_error, const SearchTuning& tuning) {
  Output out(standard_output);
  Output err(standard_error, 0, &out);
  Run state{out, err};
  err.write(BANNER);
  // What the environment asks of the run is said wrong, if it is, first.
  state.listing = listing_asked(err);
  const TraceForRun trace(trace_asked(err), standard_error);
  // The catch of the whole run (see the memory policy above). Everything
  // the run made is gone by now, so the message and the flush have memory
  // enough, and they take none of their own: standard error is unbuffered
  // and tied to standard output, which it flushes first.
  try {
    return run_with(state, args, standard_input, tuning);
  } catch (const std::bad_alloc&) {
    report_no_memory(err);
    state.trouble = true;
    return quit(state);
  }
}

int run(int argc, const char* const* argv, InputStream& standard_input, OutputStream& standard_output,
        OutputStream& standard_error) {
  // malloc, not a nothrow new: that one throws and catches inside, which is
  // just what such a process can't do. The block goes through a volatile so
  // that the compiler can't leave out an allocation nothing uses.
  static void* volatile room;
  room = std::malloc(START_ROOM);
  if (room == nullptr) return out_of_memory_at_start(standard_error);
  std::free(room);
  room = nullptr;
  std::vector<std::string> args;
  try {
    args.assign(argv, argv + argc);
  } catch (const std::bad_alloc&) {
    return out_of_memory_at_start(standard_error);
  }
  return run(args, standard_input, standard_output, standard_error);
}

}  // namespace trawl
