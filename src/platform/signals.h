// What the operating system may do to the process from outside the run:
// the one home of signal handling, so that the layers above stay portable.
#pragma once

namespace trawl {

// A write to a pipe whose reader has gone fails with an error, which the
// output layer ends the run on quietly, rather than ending the process.
void ignore_closed_pipes();
// From now on the signals that ask the run to stop (SIGINT, SIGTERM, SIGHUP; on Windows the console's Ctrl-C, Ctrl-Break and close events) are caught: stop_requested() answers which came.
void catch_stop_signals();
[[nodiscard]] int stop_requested();          // 0 until one came; else its number (SIGINT etc.)
[[noreturn]] void end_by_signal(int signal); // restore the default action and end as that signal would

}  // namespace trawl
