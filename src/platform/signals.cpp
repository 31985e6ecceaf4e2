#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>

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

// A window's slot. `begin` is set last and cleared first, so that the
// handler, which reads it on whatever thread faulted, sees a whole window or
// none; the other fields are the owning thread's and its handler's, which
// runs on that thread (a fault's SIGBUS goes to the thread that touched).
struct WindowSlot {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::size_t> size{0};
  std::atomic<std::size_t> lost_from{SIZE_MAX};
  std::atomic<char*> line_end{nullptr};
};

namespace {

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free &&
              std::atomic<char*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// One window a reader, and a reader a thread (at most 64) or a test's own:
// a file finds no slot only past that, and is read.
constexpr std::size_t WINDOW_SLOTS = 256;
WindowSlot window_slots[WINDOW_SLOTS];
// Set once, before the handler is: sysconf is no call for a handler.
std::uintptr_t page_size = 4096;

void end_by_default(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(signal, &action, nullptr);
  // A fault comes again as the handler returns, now to the default action;
  // a signal sent is sent again, and taken once the handler has returned.
  (void)::raise(signal);
}

extern "C" void on_bus_error(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  // Only a fault (si_code above zero) has an address that means something.
  if (info->si_code > 0) {
    for (WindowSlot& slot : window_slots) {
      const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
      const std::size_t size = slot.size.load(std::memory_order_relaxed);
      if (begin == 0 || address < begin || address - begin >= size) continue;
      const std::uintptr_t page = address & ~(page_size - 1);
      // Zero pages in place of the file's from the lost page on: the touch
      // that faulted, and every later one, reads zeros, and the reader ends
      // the input before them.
      void* const zeros = ::mmap(reinterpret_cast<void*>(page), begin + size - page, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (zeros == MAP_FAILED) break;
      const std::size_t lost = page - begin;
      if (lost < slot.lost_from.load(std::memory_order_relaxed)) {
        slot.lost_from.store(lost, std::memory_order_relaxed);
      }
      // The stretch the reader handed out still ends in a line feed, as
      // every scan of it is sure of.
      if (char* const keep = slot.line_end.load(std::memory_order_relaxed);
          keep != nullptr && reinterpret_cast<std::uintptr_t>(keep) >= page) {
        *keep = '\n';
      }
      errno = saved;
      return;
    }
  }
  end_by_default(signal);
  errno = saved;
}

void catch_bus_errors() {
  if (const long size = ::sysconf(_SC_PAGESIZE); size > 0) page_size = static_cast<std::uintptr_t>(size);
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

WindowSlot* guard_window(char* begin, std::size_t size) {
  static std::once_flag caught;
  std::call_once(caught, catch_bus_errors);
  for (WindowSlot& slot : window_slots) {
    bool free = false;
    if (!slot.taken.compare_exchange_strong(free, true, std::memory_order_acquire)) continue;
    slot.size.store(size, std::memory_order_relaxed);
    slot.lost_from.store(SIZE_MAX, std::memory_order_relaxed);
    slot.line_end.store(nullptr, std::memory_order_relaxed);
    slot.begin.store(reinterpret_cast<std::uintptr_t>(begin), std::memory_order_release);
    return &slot;
  }
  return nullptr;
}

void unguard_window(WindowSlot* slot) {
  slot->begin.store(0, std::memory_order_release);
  slot->taken.store(false, std::memory_order_release);
}

const std::atomic<std::size_t>& window_lost_from(const WindowSlot* slot) { return slot->lost_from; }

void window_remapped(WindowSlot* slot) {
  slot->lost_from.store(SIZE_MAX, std::memory_order_relaxed);
  slot->line_end.store(nullptr, std::memory_order_relaxed);
}

void keep_line_end(WindowSlot* slot, char* line_end) { slot->line_end.store(line_end, std::memory_order_relaxed); }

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
