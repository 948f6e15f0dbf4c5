// SPDX-License-Identifier: Apache-2.0
// A sleep until an absolute deadline that another thread can cut short at once.
#pragma once

#include "execution/ExecutionRate.h"

#include <atomic>
#include <cstdint>

namespace RTC {
namespace detail {

/// Sleeps one thread until a deadline on ExecutionClock, or until another thread calls wake().
/// A sleep that nothing cuts short costs one system call (a futex wait with an absolute
/// deadline), so a periodic thread costs what a bare clock_nanosleep loop costs; a condition
/// variable would add a futex wake per period, poll on a descriptor some more work in the
/// kernel. A wake() that comes before the sleep is kept: the next sleep returns at once.
class InterruptibleSleep {
public:
  InterruptibleSleep() = default;
  InterruptibleSleep(const InterruptibleSleep&) = delete;
  InterruptibleSleep& operator=(const InterruptibleSleep&) = delete;

  /// Sleeps until deadline (ExecutionClock::time_point::max(): until woken). True when a wake()
  /// ended it, which is then used up; false at the deadline. For one thread at a time.
  bool sleepUntil(ExecutionClock::time_point deadline);
  /// Ends the current or the next sleep. Any thread.
  void wake();

private:
  // Counts wakes; the futex word the sleeper waits on while it still holds m_seen.
  std::atomic<std::uint32_t> m_wakes{0};
  std::uint32_t m_seen = 0;  // the count the sleeper last used up; the sleeper's own
};

}  // namespace detail
}  // namespace RTC
