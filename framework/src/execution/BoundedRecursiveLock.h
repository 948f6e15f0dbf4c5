// SPDX-License-Identifier: Apache-2.0
// A recursive lock whose wait can be bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace RTC {
namespace detail {

/// How long a thread other than the one running a component's callback (an ORB thread asking
/// for a transition, say) waits for that callback before it gives up and answers an error: a
/// callback may block for ever, on a console that is no longer read.
constexpr std::chrono::seconds BusyCallbackWait{5};

/// A recursive lock whose wait can be bounded, so that a thread asking for a busy component's
/// callbacks can give up instead of waiting for ever. Lockable, for std::lock_guard and
/// std::unique_lock. (The standard timed mutexes would do, but wait on a clock that thread
/// checkers cannot follow.) Taking a free lock and releasing it with nobody waiting is one
/// atomic operation each and calls nothing: the context's thread does both every period.
class BoundedRecursiveLock {
public:
  /// Takes the lock, waiting at most timeout for another thread to release it.
  bool try_lock_for(std::chrono::steady_clock::duration timeout) {
    const std::thread::id self = std::this_thread::get_id();
    // Only this thread ever stores its own id, so reading it means this thread holds the lock.
    if (m_owner.load(std::memory_order_relaxed) == self) {
      ++m_depth;
      return true;
    }
    if (claim(self)) {
      return true;
    }
    if (timeout <= std::chrono::steady_clock::duration::zero()) {
      return false;
    }
    std::unique_lock<std::mutex> lock(m_sleep);
    m_waiters.fetch_add(1);  // seq_cst: before the claims below, as unlock()'s look is after
    const bool claimed = m_free.wait_for(lock, timeout, [&] { return claim(self); });
    m_waiters.fetch_sub(1);
    return claimed;
  }
  bool try_lock() { return try_lock_for(std::chrono::steady_clock::duration::zero()); }
  void lock() {
    const std::thread::id self = std::this_thread::get_id();
    if (m_owner.load(std::memory_order_relaxed) == self) {
      ++m_depth;
      return;
    }
    if (claim(self)) {
      return;
    }
    std::unique_lock<std::mutex> lock(m_sleep);
    m_waiters.fetch_add(1);
    m_free.wait(lock, [&] { return claim(self); });
    m_waiters.fetch_sub(1);
  }
  /// By the holder only.
  void unlock() {
    if (--m_depth > 0) {
      return;
    }
    m_owner.store(std::thread::id());  // seq_cst: before the look at m_waiters
    if (m_waiters.load() == 0) {
      return;
    }
    // A waiter between its last claim and its sleep holds m_sleep: once it is asleep, wake it.
    { std::lock_guard<std::mutex> sleeping(m_sleep); }
    m_free.notify_all();
  }

private:
  bool claim(std::thread::id self) {
    std::thread::id none;
    if (!m_owner.compare_exchange_strong(none, self)) {
      return false;
    }
    m_depth = 1;
    return true;
  }

  static_assert(std::atomic<std::thread::id>::is_always_lock_free,
                "a free lock must be taken without a lock");
  std::atomic<std::thread::id> m_owner{};  // the holder; none when free
  int m_depth = 0;                         // the holder's own count of its locks
  std::atomic<int> m_waiters{0};           // threads that wait (or are about to) on m_free
  // Guards no data: waiters sleep on m_free under it, so that unlock() cannot notify between a
  // waiter's last claim and its sleep.
  std::mutex m_sleep;
  std::condition_variable m_free;
};

}  // namespace detail
}  // namespace RTC
