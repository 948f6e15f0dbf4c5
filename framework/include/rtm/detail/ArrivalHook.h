// SPDX-License-Identifier: Apache-2.0
// How a component's input ports tell execution contexts that a sample arrived.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace RTC {
namespace detail {

/// Told that an input port stored a sample: an execution context that runs a period as soon as
/// one arrives.
class ArrivalWaiter {
public:
  /// On the ORB thread of the put, right after the sample was stored: must be quick and must
  /// not block.
  virtual void sampleArrived() noexcept = 0;

protected:
  ~ArrivalWaiter() = default;
};

/// One component's arrivals: each of its input ports calls notify() for every sample it stores,
/// and the hook tells the waiters (the contexts the component is a member of that wake on
/// arrival). Shared by the component and its ports' buffers, so a put in progress never finds it
/// gone.
///
/// With no waiter, notify() costs one load. A waiter's remove() returns once no notify() can
/// still reach it, so a context may go right after.
class ArrivalHook {
public:
  ArrivalHook() = default;
  ~ArrivalHook();
  ArrivalHook(const ArrivalHook&) = delete;
  ArrivalHook& operator=(const ArrivalHook&) = delete;

  /// A sample was stored (any thread).
  void notify() noexcept {
    if (m_waiters.load(std::memory_order_relaxed) != nullptr) {
      notifyWaiters();
    }
  }
  /// waiter is told of every later arrival until it is removed. Any thread.
  void add(ArrivalWaiter& waiter);
  /// waiter is told nothing more; returns once no notify() is inside it. Any thread but a
  /// waiter's own sampleArrived().
  void remove(ArrivalWaiter& waiter);

private:
  using Waiters = std::vector<ArrivalWaiter*>;
  void notifyWaiters() noexcept;
  void publish(std::unique_ptr<Waiters> next);

  // Guards m_owned and the writers' side of m_waiters: contexts add and remove waiters.
  std::mutex m_mutex;
  std::unique_ptr<Waiters> m_owned;  // what m_waiters points at
  // The waiters as notify() reads them, without a lock; null when there are none.
  std::atomic<const Waiters*> m_waiters{nullptr};
  // notify() calls that may be reading m_waiters; a writer frees a list only once none is.
  std::atomic<unsigned> m_notifying{0};
};

}  // namespace detail
}  // namespace RTC
