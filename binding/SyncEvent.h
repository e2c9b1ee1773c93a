/*
 * Pairs a flag with a condition variable; the flag is read and changed under one mutex, so a
 * signal sent before a wait begins is not lost.
 */
#pragma once
// Manual-reset event with timed waits: stays signalled until reset, wakes every waiter.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ziv {

enum class TWaitResult { wrSignaled, wrTimeout };

class TSyncEvent {
public:
  explicit TSyncEvent(bool initiallySet = false) : set_(initiallySet) {}
  TSyncEvent(const TSyncEvent &) = delete;
  TSyncEvent &operator=(const TSyncEvent &) = delete;

  void SetEvent() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    // Notified after unlocking, so that woken threads need not queue behind this one.
    cond_.notify_all();
  }
  void ResetEvent() {
    std::lock_guard lock(mutex_);
    // A waiter that has not yet rechecked the flag goes on waiting.
    set_ = false;
  }
  bool IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
  }
  // A negative timeout waits without limit.
  TWaitResult WaitFor(int milliseconds) {
    std::unique_lock lock(mutex_);
    if (milliseconds < 0) {
      cond_.wait(lock, [this] { return set_; });
      return TWaitResult::wrSignaled;
    }
    // The predicate absorbs spurious wakeups; a timeout of 0 just polls the flag.
    return cond_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return set_; })
               ? TWaitResult::wrSignaled
               : TWaitResult::wrTimeout;
  }

private:
  // Mutable so that the const IsSet can lock it.
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  bool set_;
};

} // namespace ziv
