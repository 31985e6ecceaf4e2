// The process around a run: its arguments and its three standard streams,
// and the signals that ask it to stop: the run stops at a record, writes out
// what it found, and only then does the process end by the signal.
#include "front/options.h"
#include "front/run.h"
#include "platform/arguments.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  trawl::ignore_closed_pipes();
  trawl::catch_stop_signals();
  trawl::widen_pipe(1, 256 * 1024);
  trawl::FdInput in(0, false);
  trawl::FdOutput out(1);
  trawl::FdOutput err(2);
  trawl::Arguments arguments(argc, argv);
  // The file names: past the option word, if there is one, and the
  // expression (or the pattern file's name), neither of which expands.
  const bool option_word = arguments.count() > 1 && trawl::is_option_word(arguments.values()[1]);
  arguments.expand_names(option_word ? 3 : 2);
  const int status = trawl::run(arguments.count(), arguments.values(), in, out, err);
  if (const int signal = trawl::signal_that_stopped(status); signal != 0) trawl::end_by_signal(signal);
  return status;
}
