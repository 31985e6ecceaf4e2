// What the operating system may do to the process from outside the run:
// the one home of signal handling, so that the layers above stay portable.
// Tested by tests/e2e/interrupt_test.cpp; SIGBUS by
// tests/e2e/shrinking_file_test.cpp and tests/unit/mapped_file_test.cpp.
#pragma once

#include <atomic>
#include <cstddef>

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

// The windows of files the program maps (platform/mapped_file.h), known to
// the handler of SIGBUS: a file cut short under its mapping makes a touch of
// a page past its new end fault, and within a window that fault is taken as
// the file's end. The handler maps zero pages over the window from the
// faulting page on, notes that page (lost_from), puts a line feed back at
// the window's kept byte if it was among them, and returns; any other SIGBUS
// (a window of nobody's, a signal sent) ends the process as by default. The
// registry is a fixed table of atomic slots, taken and let go without a lock,
// so that the handler may read it on any thread while others change theirs.
// Not on Windows, where no file is mapped.
struct WindowSlot;
// A slot for the window [begin, begin + size), the handler guarding it from
// now on; none when every slot is taken (the file is then read).
[[nodiscard]] WindowSlot* guard_window(char* begin, std::size_t size);
void unguard_window(WindowSlot* slot);
// The first byte the handler gave up of the window, from its start; SIZE_MAX
// while it gave up none. Read by the thread that touches the window (the
// one the fault was sent to), after a signal fence, so it sees its own
// handler's store.
[[nodiscard]] const std::atomic<std::size_t>& window_lost_from(const WindowSlot* slot);
// Starts the slot over for the window's next mapping.
void window_remapped(WindowSlot* slot);
// The byte the handler writes a line feed back to should it zero it: the
// end of the stretch of lines the reader handed out. Null: none.
void keep_line_end(WindowSlot* slot, char* line_end);

}  // namespace trawl
