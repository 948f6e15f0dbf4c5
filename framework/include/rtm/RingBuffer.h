// SPDX-License-Identifier: Apache-2.0
// The bounded FIFO behind each input connection: refuses, overwrites or blocks when full.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace RTC {
namespace detail {

/// What a full buffer does with one more sample.
enum class FullPolicy {
  Refuse,     ///< push fails with Full; nothing already stored is lost
  Overwrite,  ///< the oldest sample is dropped to make room
  Block,      ///< push waits for room, up to the buffer's write timeout
};

/// Outcome of RingBuffer::push.
enum class PushResult {
  Ok,       ///< stored
  Full,     ///< refused: no room (Refuse policy)
  Timeout,  ///< refused: no room within the write timeout (Block policy)
  Closed,   ///< refused: the buffer was closed
};

/// Default way of handing a sample from one place to another: move assignment.
template <class T>
struct MoveTransfer {
  void operator()(T& from, T& to) const { to = std::move(from); }
};

/// A bounded FIFO of samples with preallocated slots, shared by writers (ORB threads) and one
/// reader (the execution context thread).
///
/// Samples enter and leave through Transfer (from, to), so a sample type can hand over its
/// storage instead of copying it; `from` is left in a valid but unspecified state. After
/// close(), pushes are refused with Closed and blocked callers wake up, while samples already
/// stored can still be popped.
template <class T, class Transfer = MoveTransfer<T>>
class RingBuffer {
public:
  /// A buffer of capacity slots (at least one). writeTimeout bounds the Block policy's wait;
  /// zero waits until there is room or the buffer is closed.
  explicit RingBuffer(std::size_t capacity, FullPolicy policy = FullPolicy::Refuse,
                      std::chrono::nanoseconds writeTimeout = std::chrono::nanoseconds::zero())
      : m_slots(std::max<std::size_t>(capacity, 1)),
        m_policy(policy),
        m_writeTimeout(writeTimeout) {}

  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  /// Moves sample in as the newest entry; a full buffer acts by the policy.
  PushResult push(T& sample) {
    bool wakeReader = false;
    {
      std::unique_lock<std::mutex> lock = lockSoon();
      if (m_closed) {
        return PushResult::Closed;
      }
      if (m_count == m_slots.size()) {
        switch (m_policy) {
          case FullPolicy::Refuse: return PushResult::Full;
          case FullPolicy::Overwrite:
            m_head = next(m_head);
            --m_count;  // the count is back up below, so m_available need not change
            break;
          case FullPolicy::Block: {
            const auto room = [this] { return m_closed || m_count < m_slots.size(); };
            ++m_waitingWriters;
            const bool gotRoom = m_writeTimeout == std::chrono::nanoseconds::zero()
                                     ? (m_notFull.wait(lock, room), true)
                                     : m_notFull.wait_for(lock, m_writeTimeout, room);
            --m_waitingWriters;
            if (m_closed) {
              return PushResult::Closed;
            }
            if (!gotRoom) {
              return PushResult::Timeout;
            }
            break;
          }
        }
      }
      Transfer()(sample, m_slots[wrap(m_head + m_count)]);
      ++m_count;
      m_available.store(m_count, std::memory_order_release);
      wakeReader = m_waitingReaders > 0;
    }
    if (wakeReader) {
      m_notEmpty.notify_one();
    }
    return PushResult::Ok;
  }

  /// Moves the oldest sample into out; false (out untouched) when empty.
  bool pop(T& out) {
    bool wakeWriter = false;
    {
      const std::unique_lock<std::mutex> lock = lockSoon();
      if (m_count == 0) {
        return false;
      }
      takeOldest(out);
      wakeWriter = m_waitingWriters > 0;
    }
    if (wakeWriter) {
      m_notFull.notify_one();
    }
    return true;
  }

  /// Like pop, but waits for a sample up to timeout (zero: until one arrives or close()).
  bool popWait(T& out, std::chrono::nanoseconds timeout) {
    bool wakeWriter = false;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      const auto ready = [this] { return m_closed || m_count > 0; };
      ++m_waitingReaders;
      if (timeout == std::chrono::nanoseconds::zero()) {
        m_notEmpty.wait(lock, ready);
      } else {
        m_notEmpty.wait_for(lock, timeout, ready);
      }
      --m_waitingReaders;
      if (m_count == 0) {
        return false;
      }
      takeOldest(out);
      wakeWriter = m_waitingWriters > 0;
    }
    if (wakeWriter) {
      m_notFull.notify_one();
    }
    return true;
  }

  /// True when no sample is stored. Takes no lock, so a reader that polls does not hold up
  /// writers; a sample it reports stays until the one reader pops it.
  bool empty() const { return m_available.load(std::memory_order_acquire) == 0; }

  /// Number of samples stored (without a lock, like empty()).
  std::size_t size() const { return m_available.load(std::memory_order_acquire); }

  /// Number of slots.
  std::size_t capacity() const { return m_slots.size(); }

  /// Refuses every later push and wakes blocked writers and readers.
  void close() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_closed = true;
    }
    m_notFull.notify_all();
    m_notEmpty.notify_all();
  }

  /// Number of writers waiting for room (Block policy); lets a caller see that one is held.
  std::size_t waitingWriters() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waitingWriters;
  }

  /// True once close() has run.
  bool isClosed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
  }

private:
  // A writer and the reader meet on m_mutex for every sample, and each holds it only to move
  // one, so a taken lock is nearly always free again within a short spin; blocking at once
  // would cost both sides a system call (wait and wake) that takes far longer than the move.
  std::unique_lock<std::mutex> lockSoon() const {
    for (int i = 0; i < LockSpins; ++i) {
      if (m_mutex.try_lock()) {
        return std::unique_lock<std::mutex>(m_mutex, std::adopt_lock);
      }
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    return std::unique_lock<std::mutex>(m_mutex);
  }
  static constexpr int LockSpins = 100;

  // No division on the hot path: index is below twice the slot count.
  std::size_t wrap(std::size_t index) const {
    return index < m_slots.size() ? index : index - m_slots.size();
  }
  std::size_t next(std::size_t index) const {
    return wrap(index + 1);
  }

  // Caller holds m_mutex and has checked m_count > 0.
  void takeOldest(T& out) {
    Transfer()(m_slots[m_head], out);
    m_head = next(m_head);
    --m_count;
    m_available.store(m_count, std::memory_order_release);
  }

  // Guards the slot contents, m_head, m_count, m_closed and the waiter counts: ORB threads push
  // while the execution context thread pops. Held only to move one sample in or out.
  mutable std::mutex m_mutex;
  std::condition_variable m_notFull;   // Block-policy writers wait here for room
  std::condition_variable m_notEmpty;  // popWait waits here for a sample
  std::vector<T> m_slots;              // the vector itself never changes size
  const FullPolicy m_policy;
  const std::chrono::nanoseconds m_writeTimeout;
  std::size_t m_head = 0;   // index of the oldest sample
  std::size_t m_count = 0;  // samples stored
  // m_count for empty() and size() without the lock; written only under m_mutex.
  std::atomic<std::size_t> m_available{0};
  unsigned m_waitingWriters = 0;
  unsigned m_waitingReaders = 0;
  bool m_closed = false;
};

}  // namespace detail
}  // namespace RTC
