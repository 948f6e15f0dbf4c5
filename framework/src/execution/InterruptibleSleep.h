// SPDX-License-Identifier: Apache-2.0
// A sleep until an absolute deadline that another thread can cut short at once.
#pragma once

#include "execution/ExecutionRate.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace RTC {
namespace detail {

/// Sleeps one thread until a deadline on ExecutionClock, or until another thread calls wake().
///
/// A sleep to a deadline is an absolute clock_nanosleep, the cheapest sleep the kernel has: a
/// periodic thread then costs what a bare sleep loop costs, with no other system call. wake()
/// cuts it short with a signal to the sleeping thread (WakeSignal), whose handler also pulls the
/// deadline the kernel is about to read to the past, so a wake that lands between the sleeper's
/// last look and its system call is not lost. A sleep without a deadline (nothing to run) waits
/// on a futex instead, which needs no signal to end.
///
/// A wake() that comes before the sleep is kept: the next sleep returns at once. While it
/// sleeps to a deadline, the thread may see other system calls end early with EINTR if a wake
/// signal arrives as it leaves the sleep (handlers restart what can be restarted).
class InterruptibleSleep {
public:
  /// The signal wake() sends to a thread sleeping to a deadline (installed on first use), or 0
  /// when such sleeps do without it and wait on the futex as well: the process handles that
  /// signal itself, or runs under the thread checker.
  static int wakeSignal();

  InterruptibleSleep() = default;
  ~InterruptibleSleep() = default;
  InterruptibleSleep(const InterruptibleSleep&) = delete;
  InterruptibleSleep& operator=(const InterruptibleSleep&) = delete;

  /// Sleeps until deadline (ExecutionClock::time_point::max(): until woken). True when a wake()
  /// ended it, which is then used up; false at the deadline. For one thread at a time, which
  /// must outlive neither this object nor its last sleep's return.
  bool sleepUntil(ExecutionClock::time_point deadline);
  /// Ends the current or the next sleep. Any thread.
  void wake();

private:
  enum Sleeper : std::uint32_t { Awake = 0, InTimedSleep = 1, InFutexSleep = 2 };

  bool sleepOnSignal(ExecutionClock::time_point deadline);
  bool sleepOnFutex(ExecutionClock::time_point deadline);
  bool takeWake();

  // Counts wakes; the futex word a sleep without a signal waits on while it holds m_seen.
  std::atomic<std::uint32_t> m_wakes{0};
  std::uint32_t m_seen = 0;  // the count the sleeper last used up; the sleeper's own
  // How the sleeper sleeps now (a Sleeper), so that wake() knows whether to signal it.
  std::atomic<std::uint32_t> m_sleeper{Awake};
  // wake() calls between reading m_sleeper and having signalled: a sleeper leaving waits for
  // them, so no signal goes to a thread that may have ended.
  std::atomic<std::uint32_t> m_signalling{0};
  // The sleeping thread's process and thread ids, written before m_sleeper says InTimedSleep:
  // wake() signals it with one tgkill, where pthread_kill makes four system calls.
  pid_t m_process = 0;
  pid_t m_thread = 0;
};

}  // namespace detail
}  // namespace RTC
