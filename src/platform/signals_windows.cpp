// Signals on Windows: there is no SIGPIPE (a write to a pipe whose reader
// has gone fails, which fd_output_windows.cpp gives as EPIPE), and a console
// asks a process to stop through a handler of its control events, run on
// a thread of its own, rather than through a signal.
#include "platform/signals.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace trawl {
namespace {

// The one mutable global: the console's handler runs on a thread the
// system starts, and has nothing else to leave the event in.
std::atomic<int> stop_signal{0};

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: stop_signal.store(SIGINT); return TRUE;
    case CTRL_BREAK_EVENT: stop_signal.store(SIGBREAK); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends as soon as this returns: the run is given the
      // time the system allows (some seconds) to stop as it would on
      // SIGTERM, and ends the process itself.
      stop_signal.store(SIGTERM);
      ::Sleep(INFINITE);
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

void ignore_closed_pipes() {}

void catch_stop_signals() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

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
