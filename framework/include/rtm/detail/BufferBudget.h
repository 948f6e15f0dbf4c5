// SPDX-License-Identifier: Apache-2.0
// A bound on the bytes that several buffers may hold together.
#pragma once

#include <atomic>
#include <cstddef>

namespace RTC {
namespace detail {

/// Bytes shared out among the buffers of one port: a buffer takes a sample's bytes before it
/// stores it and gives them back when the sample leaves. Lock-free; any thread.
class BufferBudget {
public:
  explicit BufferBudget(std::size_t limit) : m_limit(limit) {}
  BufferBudget(const BufferBudget&) = delete;
  BufferBudget& operator=(const BufferBudget&) = delete;

  /// Takes add bytes while giving back release bytes (a sample that replaces another); false,
  /// changing nothing, when the net growth would pass the limit. A change that does not grow the
  /// total is always allowed.
  bool tryTake(std::size_t add, std::size_t release = 0) {
    std::size_t used = m_used.load(std::memory_order_relaxed);
    for (;;) {
      const std::size_t next = used - release + add;
      if (add > release && next > m_limit.load(std::memory_order_relaxed)) {
        return false;
      }
      if (m_used.compare_exchange_weak(used, next, std::memory_order_relaxed)) {
        return true;
      }
    }
  }

  /// Gives back bytes taken before.
  void give(std::size_t bytes) { m_used.fetch_sub(bytes, std::memory_order_relaxed); }

  /// Bytes taken now.
  std::size_t used() const { return m_used.load(std::memory_order_relaxed); }
  /// The most that may be taken.
  std::size_t limit() const { return m_limit.load(std::memory_order_relaxed); }
  /// Changes the limit; bytes already taken stay taken.
  void setLimit(std::size_t limit) { m_limit.store(limit, std::memory_order_relaxed); }

private:
  std::atomic<std::size_t> m_limit;
  std::atomic<std::size_t> m_used{0};
};

}  // namespace detail
}  // namespace RTC
