// SPDX-License-Identifier: Apache-2.0
// A recursive lock whose wait can be bounded.
#pragma once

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
/// checkers cannot follow.) Taking and releasing it while nobody waits makes no system call.
class BoundedRecursiveLock {
public:
  /// Takes the lock, waiting at most timeout for another thread to release it.
  bool try_lock_for(std::chrono::steady_clock::duration timeout) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_depth > 0 && m_owner != self) {
      // A try (no time to wait) makes no wait at all: the context's thread tries every period.
      if (timeout <= std::chrono::steady_clock::duration::zero()) {
        return false;
      }
      ++m_waiters;
      const bool freed = m_free.wait_for(lock, timeout, [&] { return m_depth == 0; });
      --m_waiters;
      if (!freed) {
        return false;
      }
    }
    m_owner = self;
    ++m_depth;
    return true;
  }
  bool try_lock() { return try_lock_for(std::chrono::steady_clock::duration::zero()); }
  void lock() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiters;
    m_free.wait(lock, [&] { return m_depth == 0 || m_owner == self; });
    --m_waiters;
    m_owner = self;
    ++m_depth;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (--m_depth > 0) {
        return;
      }
      m_owner = std::thread::id();
      if (m_waiters == 0) {
        return;  // the context thread's unlock every period: no call into the library
      }
    }
    m_free.notify_one();
  }

private:
  std::mutex m_mutex;  // guards m_owner, m_depth and m_waiters
  std::condition_variable m_free;
  std::thread::id m_owner;
  int m_depth = 0;
  int m_waiters = 0;  // threads waiting on m_free
};

}  // namespace detail
}  // namespace RTC
