// Where the system has descriptors that poll(2) waits on (POSIX): a
// descriptor that a signal asking the run to stop makes readable, for good.
// A read that would wait polls it beside its own, so that a signal that
// comes between the last look at stop_requested() and the read still wakes
// it. (Elsewhere the platform's own input wakes its reads its own way.)
// Tested by tests/e2e/interrupt_test.cpp.
#pragma once

namespace trawl {

// -1 until catch_stop_signals() (platform/signals.h) made it, or when it
// could not.
[[nodiscard]] int stop_wake_descriptor();

}  // namespace trawl
