// What the operating system may do to the process from outside the run:
// the one home of signal handling, so that the layers above stay portable.
// Tested by tests/e2e/interrupt_test.cpp.
#pragma once

namespace trawl {

// A write to a pipe whose reader has gone fails with an error, which the
// output layer ends the run on quietly, rather than ending the process.
void ignore_closed_pipes();
// From now on the signals that ask the run to stop (SIGINT, SIGTERM, SIGHUP; on Windows the console's Ctrl-C, Ctrl-Break and close events) are caught: stop_requested() answers which came.
void catch_stop_signals();
[[nodiscard]] int stop_requested();          // 0 until one came; else its number (SIGINT etc.)
[[noreturn]] void end_by_signal(int signal); // restore the default action and end as that signal would

// From now on the signals that ask the run to stop (SIGINT, SIGTERM, SIGHUP;
// on Windows the console's Ctrl-C, Ctrl-Break and close events) are caught:
// stop_requested() answers which came. A read that waits for its bytes is
// woken by one, and gives up (see InputStream::read). One that the process
// was started ignoring (nohup, a background job) stays ignored. A second of
// the same kind ends the process at once, for an output that takes nothing
// more.
void catch_stop_signals();
// 0 until one came; else its number (SIGINT etc.): the first that came. A
// load of one atomic, cheap enough for a search loop to ask often.
[[nodiscard]] int stop_requested();
// Restores the default action for `signal` and ends the process as that
// signal would, so that the parent sees death by it (a shell shows 130 for
// SIGINT).
[[noreturn]] void end_by_signal(int signal);

}  // namespace trawl
