// SPDX-License-Identifier: Apache-2.0
// A sleep until an absolute deadline that another thread can cut short at once.
#include "execution/InterruptibleSleep.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace RTC {
namespace detail {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word must be a plain 32-bit word");

std::uint32_t* futexWord(std::atomic<std::uint32_t>& word) {
  return reinterpret_cast<std::uint32_t*>(&word);
}

}  // namespace

bool InterruptibleSleep::sleepUntil(ExecutionClock::time_point deadline) {
  // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC, steady_clock's clock, so the
  // deadline stays absolute all the way into the kernel.
  const auto sinceEpoch = deadline.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  timespec at{};
  at.tv_sec = static_cast<time_t>(seconds.count());
  at.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
  const timespec* timeout = deadline == ExecutionClock::time_point::max() ? nullptr : &at;
  for (;;) {
    const std::uint32_t wakes = m_wakes.load(std::memory_order_acquire);
    if (wakes != m_seen) {
      m_seen = wakes;
      return true;
    }
    if (timeout != nullptr && ExecutionClock::now() >= deadline) {
      return false;
    }
    // Returns at once when a wake() changed the word since it was read above.
    ::syscall(SYS_futex, futexWord(m_wakes), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, m_seen,
              timeout, nullptr, FUTEX_BITSET_MATCH_ANY);
  }
}

void InterruptibleSleep::wake() {
  m_wakes.fetch_add(1, std::memory_order_release);
  ::syscall(SYS_futex, futexWord(m_wakes), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr,
            nullptr, 0);
}

}  // namespace detail
}  // namespace RTC
