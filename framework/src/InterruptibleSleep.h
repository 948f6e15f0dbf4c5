// SPDX-License-Identifier: Apache-2.0
// A sleep until an absolute deadline that another thread can cut short at once.
#pragma once

#include "ExecutionRate.h"

namespace RTC {
namespace detail {

/// Sleeps one thread until a deadline on ExecutionClock, or until another thread calls wake().
/// A sleep that nothing cuts short costs one system call (ppoll on an eventfd), so a periodic
/// thread costs what a bare sleep loop costs; a condition variable would add a futex wake per
/// period. A wake() that comes before the sleep is kept: the next sleep returns at once.
class InterruptibleSleep {
public:
  /// Throws std::system_error when no eventfd can be had.
  InterruptibleSleep();
  ~InterruptibleSleep();
  InterruptibleSleep(const InterruptibleSleep&) = delete;
  InterruptibleSleep& operator=(const InterruptibleSleep&) = delete;

  /// Sleeps until deadline (ExecutionClock::time_point::max(): until woken). True when a wake()
  /// ended it, which is then used up; false at the deadline. For one thread at a time.
  bool sleepUntil(ExecutionClock::time_point deadline);
  /// Ends the current or the next sleep. Any thread.
  void wake();

private:
  int m_fd = -1;
};

}  // namespace detail
}  // namespace RTC
