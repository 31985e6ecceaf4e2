// What a read that waits for its bytes looks at beside them, so that a
// request to stop (platform/signals.h) that comes between the last look at
// stop_requested() and the read still ends the wait.
// Tested by tests/e2e/interrupt_test.cpp and, on Windows, by
// tests/unit/read_wait_test.cpp.
#pragma once

namespace trawl {

#if defined(_WIN32)
// An event that a console event asking the run to stop sets, for good: a
// console read that the event broke off waits on it a moment, since the
// handler that sets it runs on a thread of its own and may come after.
// Null until catch_stop_signals() made it, or when it could not.
[[nodiscard]] void* stop_wake_event();
// What the handler of the console's control events does with `event`
// (CTRL_C_EVENT and the rest): true when it was taken, false to leave it to
// the system's handler, which ends the process. The system calls it; so
// may a test, which under a harness has no console to send an event from.
bool take_console_event(unsigned long event);
#else
// A descriptor that a signal asking the run to stop makes readable, for
// good, which a read that would wait polls beside its own. -1 until
// catch_stop_signals() made it, or when it could not.
[[nodiscard]] int stop_wake_descriptor();
#endif

}  // namespace trawl
