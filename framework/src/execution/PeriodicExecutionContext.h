// SPDX-License-Identifier: Apache-2.0
// The periodic execution context: a thread of its own runs the periods at a fixed rate.
#pragma once

#include "execution/ExecutionContextBase.h"
#include "execution/InterruptibleSleep.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace RTC {
namespace detail {

/// An execution context whose own thread runs a period at absolute deadlines on the steady
/// clock, one period of the rate apart. A period that overruns is not made up: the next one
/// starts at the next deadline not yet past. A new rate moves the next deadline to one new
/// period after the last. While no member is ACTIVE or in ERROR (nothing to run), the thread
/// sleeps until a transition, a new member, a new rate or a stop wakes it, and the next period
/// then runs at once; otherwise a period costs one sleep. Everything else is the base's.
///
/// Woken on arrival (ExecutionContextSettings::wakeOnArrival), a sample stored by an input port
/// of an in-process member moves the next period to at once: the deadlines stay one period
/// apart and each period of that grid still runs once at most (an early one takes the place of
/// the next one due), so periods never come more often than the rate, and a sample waits at most
/// one period. While samples wake period after period (a flow), a period that none has reached
/// by its deadline waits up to one more period for one; a late sample then begins that period,
/// and the deadlines follow it. Only the first sample since the last period wakes the thread.
class PeriodicExecutionContext : public ExecutionContextBase, private ArrivalWaiter {
public:
  /// The name exec_cxt.periodic.type gives this kind.
  static constexpr const char* TypeName = "PeriodicExecutionContext";
  static constexpr ExecutionKind Kind = PERIODIC;

  /// A stopped context at settings.rate (which must be valid; see isValidRate).
  explicit PeriodicExecutionContext(const ExecutionContextSettings& settings);
  ~PeriodicExecutionContext() override;

private:
  void prepareStart() override;
  bool startDriving() override;
  void stopDriving() override;
  void wake() override;
  void sampleArrived() noexcept override;
  void run();

  const bool m_wakeOnArrival;
  InterruptibleSleep m_sleep;  // the thread sleeps here until its deadline or a wake
  // A sample arrived since the last period began: set by ORB threads, taken by the thread.
  std::atomic<bool> m_arrived{false};
  // Guards m_thread and m_reuseThread: start() and stop() run on any thread.
  std::mutex m_threadMutex;
  std::thread m_thread;
  bool m_reuseThread = false;  // started again from a callback on the thread itself
};

}  // namespace detail
}  // namespace RTC
