// SPDX-License-Identifier: Apache-2.0
// Reference counting for servants owned outside the POA.
#include <rtm/ServantReleaseLatch.h>

namespace RTC {
namespace detail {

void ServantReleaseLatch::acquire() noexcept {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_count;
}

void ServantReleaseLatch::release() noexcept {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A release at zero is ignored, so the unsigned count cannot wrap; from 2, only the second
  // release wakes waiters.
  if (m_count > 0 && --m_count == 0) {
    m_released.notify_all();
  }
}

// A snapshot: other threads may change the count once the lock is dropped.
unsigned long ServantReleaseLatch::count() const noexcept {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_count;
}

bool ServantReleaseLatch::waitUntilReleased(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // A count already at zero returns true without sleeping; false means holders remained at the
  // timeout.
  return m_released.wait_for(lock, timeout, [this] { return m_count == 0; });
}

}  // namespace detail
}  // namespace RTC
