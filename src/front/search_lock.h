// The one lock of the search on several threads, and the threads that wait
// under it.
//
// The lock is held for moving pointers only: units are made before it is
// taken, and output is written with it let go. So it is taken by spinning a
// little first: it is held for a few hundred nanoseconds at a time, far less
// than a thread takes to go to sleep on it and be woken again.
//
// Every wait is for something that changes under the lock, and a thread
// that changes it wakes the waiters of that change, if there are any: most
// changes (a unit done, a range counted) have none, and a wake is a system
// call. Once every waiter is woken, the changes until one of them waits
// again wake nobody new: a woken thread takes a while to come back for the
// lock, and meanwhile every unit that ends would make the call again. The
// wake itself is made once the lock is let go (see Hold), so that the call
// does not lengthen the hold and the woken threads do not wake into a lock
// still held. Every wait also ends when the search stops (a failed write, or
// memory that ran out), which wakes every waiter.
// Tested by tests/unit/parallel_test.cpp, the end-to-end fault cases, and
// every test under ThreadSanitizer (the tsan preset).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

#include "platform/cpu_pause.h"

namespace trawl {

// What a thread waits for.
enum class Wait : std::size_t {
  ROOM,     // to take a unit: the window moved, or a file is to be cut
  TURN,     // for a unit's turn: the turn moved, or its file ended
  COUNTED,  // for a range's line numbers: a range before it was counted
};
inline constexpr std::size_t WAIT_KINDS = 3;

class SearchLock {
  struct Waiters;

 public:
  // The lock held. Letting it go wakes the threads that a change made
  // under it is for, after the lock is free.
  class Hold : public std::unique_lock<std::mutex> {
   public:
    explicit Hold(SearchLock& lock) : std::unique_lock<std::mutex>(lock.mutex_, std::defer_lock), lock_(&lock) {}
    Hold(Hold&&) noexcept = default;
    Hold& operator=(Hold&& other) noexcept {
      if (owns_lock()) unlock();
      std::unique_lock<std::mutex>::operator=(std::move(other));
      lock_ = other.lock_;
      return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() {
      if (owns_lock()) unlock();
    }
    void lock() { lock_->spin_lock(*this); }
    void unlock() {
      bool to_wake[WAIT_KINDS];
      for (std::size_t i = 0; i < WAIT_KINDS; ++i) {
        to_wake[i] = lock_->waiters_[i].to_wake;
        lock_->waiters_[i].to_wake = false;
      }
      std::unique_lock<std::mutex>::unlock();
      for (std::size_t i = 0; i < WAIT_KINDS; ++i) {
        if (to_wake[i]) lock_->waiters_[i].changed.notify_all();
      }
    }

   private:
    SearchLock* lock_;
  };

  [[nodiscard]] Hold locked() {
    Hold hold(*this);
    hold.lock();
    return hold;
  }

  // The lock held: sleeps until `ready()` holds or the search stopped.
  template <class Ready>
  void wait(Wait what, Hold& hold, Ready ready) {
    Waiters& waiters = waiters_[index(what)];
    while (!stopped_ && !ready()) {
      // Whoever this thread was to wake is woken before it sleeps.
      for (Waiters& other : waiters_) wake_now(other);
      ++waiters.waiting;
      waiters.all_woken = false;
      waiters.changed.wait(hold);
      --waiters.waiting;
    }
  }

  // The lock held: the threads waiting for `what` wake once it is let go.
  void wake(Wait what) {
    Waiters& waiters = waiters_[index(what)];
    if (waiters.waiting != 0 && !waiters.all_woken) {
      waiters.all_woken = true;
      waiters.to_wake = true;
    }
  }

  // The lock held: the search stops, and every waiter wakes.
  void stop() {
    stopped_ = true;
    for (std::size_t i = 0; i < WAIT_KINDS; ++i) wake(static_cast<Wait>(i));
  }
  // The lock held.
  [[nodiscard]] bool stopped() const { return stopped_; }
  // Without the lock: a hint, for giving up on work early. Whatever depends
  // on the stop for what is written is decided under the lock.
  [[nodiscard]] bool seen_stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  struct Waiters {
    std::condition_variable changed;
    std::size_t waiting = 0;
    bool all_woken = false;
    bool to_wake = false;  // woken when the lock is let go
  };

  static constexpr std::size_t index(Wait what) { return static_cast<std::size_t>(what); }

  static void wake_now(Waiters& waiters) {
    if (waiters.to_wake) {
      waiters.to_wake = false;
      waiters.changed.notify_all();
    }
  }

  void spin_lock(std::unique_lock<std::mutex>& hold) {
    for (int i = 0; i < LOCK_SPINS; ++i) {
      if (hold.try_lock()) return;
      cpu_pause();
    }
    hold.std::unique_lock<std::mutex>::lock();
  }
  static constexpr int LOCK_SPINS = 200;

  std::mutex mutex_;
  Waiters waiters_[WAIT_KINDS];       // guarded by mutex_
  std::atomic<bool> stopped_{false};  // written under mutex_; read without it only by seen_stopped()
};

}  // namespace trawl
