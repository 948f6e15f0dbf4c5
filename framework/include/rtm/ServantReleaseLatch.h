// SPDX-License-Identifier: Apache-2.0
// Counts the POA's hold on a servant whose storage belongs to someone else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace RTC {
namespace detail {

/// Reference count for a servant that its owner destroys (a component made by its factory, a
/// port inside a component): the POA's references are counted but never used to delete, and the
/// owner waits for the last one to go before it destroys the object.
class ServantReleaseLatch {
public:
  void acquire() noexcept;
  void release() noexcept;
  /// Current count of references held by the POA and calls in progress.
  unsigned long count() const noexcept;
  /// Waits until every reference is released; false if timeout passed first.
  bool waitUntilReleased(std::chrono::milliseconds timeout) const;

private:
  mutable std::mutex m_mutex;  // guards m_count
  mutable std::condition_variable m_released;
  unsigned long m_count = 0;
};

}  // namespace detail
}  // namespace RTC
