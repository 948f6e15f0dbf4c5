// SPDX-License-Identifier: Apache-2.0
// The externally triggered execution context: one period per tick().
#pragma once

#include "execution/ExecutionContextBase.h"

#include <rtm/idl/OpenRTMSkel.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace RTC {
namespace detail {

/// An execution context with no thread of its own: each tick() runs one period on the caller's
/// thread and returns once it has run, so a caller (a test, a simulator) steps its in-process
/// members deterministically (members in other processes run on the base's thread for them). A tick() that arrives while another runs waits for it; a tick() while the
/// context is stopped runs nothing. The rate is only reported (get_rate, the profile, the
/// members' onRateChanged); it times nothing. Everything else is the base's.
class ExtTrigExecutionContext : public virtual POA_OpenRTM::ExtTrigExecutionContextService,
                                public ExecutionContextBase {
public:
  /// The name exec_cxt.periodic.type gives this kind.
  static constexpr const char* TypeName = "ExtTrigExecutionContext";
  /// Its periods run when a tick() comes, not at a rate.
  static constexpr ExecutionKind Kind = EVENT_DRIVEN;

  /// A stopped context at settings.rate (which must be valid; see isValidRate), reported only;
  /// it has no rate to wake early from, so settings.wakeOnArrival changes nothing.
  explicit ExtTrigExecutionContext(const ExecutionContextSettings& settings);
  ~ExtTrigExecutionContext() override;

  // OpenRTM::ExtTrigExecutionContextService (ORB threads, or any thread of the process)

  /// Runs one period, if the context is running, and returns when its in-process members have
  /// run.
  void tick() override;

private:
  bool startDriving() override;
  void stopDriving() override;
  bool tickingHere() const;

  // Held for the whole of a period: serialises ticks, and stop() waits on it for the period in
  // progress. Guards m_view.
  std::mutex m_tickMutex;
  std::atomic<std::thread::id> m_ticking{};  // the thread inside a period, if any
  DriverView m_view;
};

}  // namespace detail
}  // namespace RTC
