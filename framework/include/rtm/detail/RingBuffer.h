// SPDX-License-Identifier: Apache-2.0
// The bounded FIFO behind each input connection: refuses, overwrites or blocks when full.
#pragma once

#include <rtm/detail/BufferBudget.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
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

/// Stamp of an empty buffer's oldest sample: later than any real one.
constexpr std::uint64_t NoArrival = std::numeric_limits<std::uint64_t>::max();

/// A bounded FIFO of samples shared by writers (ORB threads) and one reader (the execution
/// context thread). Slots are allocated as samples arrive, up to the capacity, and kept.
///
/// Samples enter and leave through Transfer (from, to), so a sample type can hand over its
/// storage instead of copying it; `from` is left in a valid but unspecified state. After
/// close(), pushes are refused with Closed and blocked callers wake up, while samples already
/// stored can still be popped.
///
/// Buffers may share an arrival clock, which stamps each stored sample with the order in which
/// all of them accepted it (oldestArrival() shows the stamp of the next pop), and a byte budget,
/// from which each push takes the bytes its caller says the sample costs. The buffer takes
/// budget in chunks and keeps at most two chunks it does not use, so that the shared count is
/// touched once in many samples, not twice for each.
template <class T, class Transfer = MoveTransfer<T>>
class RingBuffer {
public:
  /// A buffer of at most capacity samples (at least one). writeTimeout bounds the Block
  /// policy's wait; zero waits until there is room or the buffer is closed. arrivals and budget
  /// may be null; they must outlive the buffer.
  explicit RingBuffer(std::size_t capacity, FullPolicy policy = FullPolicy::Refuse,
                      std::chrono::nanoseconds writeTimeout = std::chrono::nanoseconds::zero(),
                      std::atomic<std::uint64_t>* arrivals = nullptr,
                      BufferBudget* budget = nullptr)
      : m_capacity(std::max<std::size_t>(capacity, 1)),
        m_policy(policy),
        m_writeTimeout(writeTimeout),
        m_arrivals(arrivals),
        m_budget(budget) {}

  ~RingBuffer() {
    if (m_budget != nullptr) {
      m_budget->give(m_reserved);
    }
  }

  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  /// Moves sample in as the newest entry, taking bytes from the budget; a full buffer acts by
  /// the policy, and a push the budget cannot cover is refused with Full.
  PushResult push(T& sample, std::size_t bytes = 0) {
    bool wakeReader = false;
    {
      std::unique_lock<std::mutex> lock = lockSoon();
      m_pushes.store(m_pushes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      if (m_closed) {
        return PushResult::Closed;
      }
      if (m_count == m_slots.size() && m_slots.size() < m_capacity) {
        grow();
      }
      std::size_t released = 0;  // bytes of the oldest sample, when Overwrite drops it
      if (m_count == m_capacity) {
        switch (m_policy) {
          case FullPolicy::Refuse: return PushResult::Full;
          case FullPolicy::Overwrite: released = m_slots[m_head].bytes; break;
          case FullPolicy::Block: {
            const auto room = [this] { return m_closed || m_count < m_capacity; };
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
      if (!reserve(m_held - released + bytes)) {
        return PushResult::Full;
      }
      m_held = m_held - released + bytes;
      if (m_count == m_capacity) {
        m_head = next(m_head);  // Overwrite: its bytes went back above
        --m_count;
      }
      Slot& slot = m_slots[wrap(m_head + m_count)];
      Transfer()(sample, slot.value);
      slot.arrival =
          m_arrivals != nullptr ? m_arrivals->fetch_add(1, std::memory_order_acq_rel) : 0;
      slot.bytes = bytes;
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

  /// The arrival stamp of the sample the next pop takes, NoArrival when empty. Locks only a
  /// buffer that holds samples, so that it sees a store that finished before it looked.
  std::uint64_t oldestArrival() const {
    if (empty()) {
      return NoArrival;
    }
    const std::unique_lock<std::mutex> lock = lockSoon();
    return m_count > 0 ? m_slots[m_head].arrival : NoArrival;
  }

  /// Number of pushes so far, stored or not (no lock).
  std::uint64_t pushes() const { return m_pushes.load(std::memory_order_relaxed); }

  /// Slots allocated now (they grow with the samples, up to the capacity).
  std::size_t allocatedSlots() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots.size();
  }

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

private:
  struct Slot {
    T value{};
    std::uint64_t arrival = 0;
    std::size_t bytes = 0;
  };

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
  // Slots of the first allocation: small buffers allocate once.
  static constexpr std::size_t FirstSlots = 64;
  // Budget taken from the shared count at a time.
  static constexpr std::size_t BudgetChunk = 16 * 1024;

  // No division on the hot path: index is below twice the slot count.
  std::size_t wrap(std::size_t index) const {
    return index < m_slots.size() ? index : index - m_slots.size();
  }
  std::size_t next(std::size_t index) const {
    return wrap(index + 1);
  }

  // Caller holds m_mutex and has checked m_count == m_slots.size() < m_capacity. Doubles the
  // slots, oldest sample first; the buffer is unchanged if the allocation throws.
  void grow() {
    const std::size_t size = std::min(m_capacity, std::max(FirstSlots, 2 * m_slots.size()));
    std::vector<Slot> bigger(size);
    for (std::size_t i = 0; i < m_count; ++i) {
      Slot& from = m_slots[wrap(m_head + i)];
      Transfer()(from.value, bigger[i].value);
      bigger[i].arrival = from.arrival;
      bigger[i].bytes = from.bytes;
    }
    m_slots.swap(bigger);
    m_head = 0;
  }

  // Caller holds m_mutex. Makes m_reserved cover held bytes, taking a chunk (or, near the
  // limit, just what is missing) from the budget; false when the budget cannot cover them.
  bool reserve(std::size_t held) {
    if (m_budget == nullptr || held <= m_reserved) {
      return true;
    }
    const std::size_t missing = held - m_reserved;
    const std::size_t chunk = std::max(missing, BudgetChunk);
    if (m_budget->tryTake(chunk)) {
      m_reserved += chunk;
      return true;
    }
    if (chunk != missing && m_budget->tryTake(missing)) {
      m_reserved += missing;
      return true;
    }
    return false;
  }

  // Caller holds m_mutex and has checked m_count > 0.
  void takeOldest(T& out) {
    Slot& slot = m_slots[m_head];
    Transfer()(slot.value, out);
    m_held -= slot.bytes;
    if (m_budget != nullptr && m_reserved - m_held > 2 * BudgetChunk) {
      m_budget->give(m_reserved - m_held - BudgetChunk);
      m_reserved = m_held + BudgetChunk;
    }
    m_head = next(m_head);
    --m_count;
    m_available.store(m_count, std::memory_order_release);
  }

  // Guards the slot contents and their number, m_head, m_count, m_held, m_reserved, m_closed
  // and the waiter counts: ORB threads push while the execution context thread pops. Held only
  // to move one sample in or out (or to grow the slots by doubling).
  mutable std::mutex m_mutex;
  std::condition_variable m_notFull;   // Block-policy writers wait here for room
  std::condition_variable m_notEmpty;  // popWait waits here for a sample
  std::vector<Slot> m_slots;           // grows up to m_capacity as samples arrive
  const std::size_t m_capacity;
  const FullPolicy m_policy;
  const std::chrono::nanoseconds m_writeTimeout;
  std::atomic<std::uint64_t>* const m_arrivals;  // shared with the port's other buffers
  BufferBudget* const m_budget;                  // shared with the port's other buffers
  std::size_t m_head = 0;                        // index of the oldest sample
  std::size_t m_count = 0;                       // samples stored
  std::size_t m_held = 0;                  // bytes of the samples stored, as their pushes gave them
  std::size_t m_reserved = 0;              // bytes taken from m_budget, at least m_held
  std::atomic<std::uint64_t> m_pushes{0};  // written under m_mutex
  // m_count for the reader without the lock; written only under m_mutex.
  std::atomic<std::size_t> m_available{0};
  unsigned m_waitingWriters = 0;
  unsigned m_waitingReaders = 0;
  bool m_closed = false;
};

}  // namespace detail
}  // namespace RTC
