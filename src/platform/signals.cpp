#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdlib>

#include "platform/stop_wake.h"

namespace trawl {
namespace {

// The program's mutable globals, both for the signal handler, which can
// reach nothing else. The flag is lock-free, so that the handler may store
// to it and every thread of the search sees the store. The pipe's write end
// is written by the handler (write is safe there), so that its read end
// polls readable from the signal on; both are set once, before the handler
// is.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
int wake_pipe[2] = {-1, -1};

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_stop_signal(int signal) {
  int none = 0;
  stop_signal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
  const int saved = errno;
  if (wake_pipe[1] >= 0) (void)!::write(wake_pipe[1], "", 1);
  errno = saved;
}

// A pipe whose ends are close-on-exec and never wait: a full one (never,
// with one byte a signal) must not stall the handler. Its ends are moved
// above the standard descriptors: one that the process started with closed
// must stay closed, not become the pipe.
void make_wake_pipe() {
  int ends[2];
  if (::pipe(ends) != 0) return;
  int moved[2];
  for (int i = 0; i < 2; ++i) {
    moved[i] = ::fcntl(ends[i], F_DUPFD_CLOEXEC, 3);
    if (moved[i] >= 0) (void)::fcntl(moved[i], F_SETFL, ::fcntl(moved[i], F_GETFL) | O_NONBLOCK);
  }
  ::close(ends[0]);
  ::close(ends[1]);
  if (moved[0] < 0 || moved[1] < 0) {
    for (const int end : moved) {
      if (end >= 0) ::close(end);
    }
    return;
  }
  wake_pipe[0] = moved[0];
  wake_pipe[1] = moved[1];
}

}  // namespace

void ignore_closed_pipes() {
#if defined(SIGPIPE)
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

void catch_stop_signals() {
  if (wake_pipe[0] < 0) make_wake_pipe();
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  // No SA_RESTART: a read that waits on a pipe or a terminal comes back
  // with EINTR, and its caller sees the flag. SA_RESETHAND: the handler is
  // taken once, so a second signal ends the process even while a write
  // waits on a reader that takes nothing.
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : STOP_SIGNALS) sigaddset(&action.sa_mask, signal);
  for (const int signal : STOP_SIGNALS) {
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    (void)::sigaction(signal, &action, nullptr);
  }
}

int stop_requested() { return stop_signal.load(std::memory_order_relaxed); }

int stop_wake_descriptor() { return wake_pipe[0]; }

void end_by_signal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(signal, &action, nullptr);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, signal);
  (void)::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
  (void)::raise(signal);
  // Not reached: the default action of every stop signal ends the process.
  std::_Exit(128 + signal);
}

}  // namespace trawl
