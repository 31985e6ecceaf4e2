// Signals on Windows: there is no SIGPIPE (a write to a pipe whose reader
// has gone fails, which fd_output_windows.cpp gives as EPIPE), and a console
// asks a process to stop through a handler of its control events, run on
// a thread of its own, rather than through a signal.
#include "platform/signals.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "platform/stop_wake.h"

namespace trawl {
namespace {

// The mutable globals: the console's handler runs on a thread the system
// starts, and has nothing else to leave the event in.
std::atomic<int> stop_signal{0};
HANDLE stop_event = nullptr;

// Leaves the first request to stop for the run to see, and breaks off a
// read of standard input that waits (a console's, a pipe's), which
// otherwise goes on waiting for the next line whatever the console does
// (a console under Wine does not break it off). A file's reads never wait,
// and one broken off on a thread that reads a range of it would be told
// as a read error. A second of the same kind is left to the system's own
// handler, which ends the process at once, as a second signal does on
// POSIX.
bool asked_to_stop(int signal) {
  int none = 0;
  if (!stop_signal.compare_exchange_strong(none, signal)) return none != signal;
  if (stop_event != nullptr) ::SetEvent(stop_event);
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input != nullptr && input != INVALID_HANDLE_VALUE && ::GetFileType(input) != FILE_TYPE_DISK) {
    ::CancelIoEx(input, nullptr);
  }
  return true;
}

BOOL WINAPI on_console_event(DWORD event) { return take_console_event(event) ? TRUE : FALSE; }

}  // namespace

bool take_console_event(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT: return asked_to_stop(SIGINT);
    case CTRL_BREAK_EVENT: return asked_to_stop(SIGBREAK);
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends as soon as this returns: the run is given the
      // time the system allows (some seconds) to stop as it would on
      // SIGTERM, and ends the process itself.
      asked_to_stop(SIGTERM);
      ::Sleep(INFINITE);
      return true;
    default: return false;
  }
}

void* stop_wake_event() { return stop_event; }

void ignore_closed_pipes() {}

void catch_stop_signals() {
  // Manual reset: once set it stays set, for every read that looks.
  if (stop_event == nullptr) stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

int stop_requested() { return stop_signal.load(); }

void end_by_signal(int signal) {
  if (signal == SIGINT || signal == SIGBREAK || signal == SIGTERM) {
    // As the system's own handler of these events ends a process.
    ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(3);
}

}  // namespace trawl
