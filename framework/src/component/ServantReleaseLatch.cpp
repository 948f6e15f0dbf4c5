// SPDX-License-Identifier: Apache-2.0
// Reference counting for servants owned outside the POA.
#include <rtm/detail/ServantReleaseLatch.h>

#include <utility>

namespace RTC {
namespace detail {

void ServantReleaseLatch::acquire() noexcept {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_count;
}

void ServantReleaseLatch::release() noexcept {
  std::function<void()> last;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_count == 0 || --m_count != 0) {
      return;
    }
    m_released.notify_all();
    last = std::move(m_last);
    m_last = nullptr;
  }
  // Outside the lock and touching no member afterwards: last may free this latch.
  if (last) {
    last();
  }
}

unsigned long ServantReleaseLatch::count() const noexcept {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_count;
}

void ServantReleaseLatch::waitUntilReleased() const {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_released.wait(lock, [this] { return m_count == 0; });
}

void ServantReleaseLatch::whenReleased(std::function<void()> last) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_count != 0) {
      if (m_last) {
        // A second owner waits too (a port deactivated again from its destructor): both run.
        m_last = [first = std::move(m_last), second = std::move(last)] {
          first();
          second();
        };
      } else {
        m_last = std::move(last);
      }
      return;
    }
  }
  last();
}

}  // namespace detail
}  // namespace RTC
