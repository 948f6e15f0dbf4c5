// SPDX-License-Identifier: Apache-2.0
// Counts the POA's hold on a servant whose storage belongs to someone else.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace RTC {
namespace detail {

/// Reference count for a servant that its owner destroys (a component made by its factory, a
/// port inside a component): the POA's references, calls in progress and the contexts that run
/// the servant are counted. The owner either waits for the last one to go, or hands the
/// servant's end to the count (whenReleased), so that it is destroyed exactly when nothing can
/// reach it any more, and never earlier.
class ServantReleaseLatch {
public:
  void acquire() noexcept;
  void release() noexcept;
  /// Current count of references held by the POA, calls in progress and contexts.
  unsigned long count() const noexcept;
  /// Waits until every reference is released (no time-out: the caller is about to free the
  /// servant, which is safe only then).
  void waitUntilReleased() const;
  /// Runs last once the count is zero: at once on this thread if it is zero now, else on the
  /// thread that releases the last reference. last may destroy the object that holds the latch
  /// (then it must be the only one waiting); a second one set meanwhile runs after the first.
  void whenReleased(std::function<void()> last);

private:
  mutable std::mutex m_mutex;  // guards m_count and m_last
  mutable std::condition_variable m_released;
  unsigned long m_count = 0;
  std::function<void()> m_last;
};

}  // namespace detail
}  // namespace RTC
