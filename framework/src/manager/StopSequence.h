// SPDX-License-Identifier: Apache-2.0
// How components end: one at a time after their exit(), or all of them with the process.
#pragma once

#include "manager/ComponentNames.h"
#include "manager/ComponentRegistry.h"
#include "manager/ManagerEvents.h"
#include "manager/OrbRuntime.h"
#include "manager/StopDeadline.h"

#include "manager/SharedConfig.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace RTC {
namespace detail {

/// The ordered stop of the process (names, then components, their release, the ORB, the log)
/// and the end of a single component whose exit() ran; both under the stop's one deadline.
class StopSequence {
public:
  /// config is read afresh (manager.shutdown_on_nortcs).
  StopSequence(ComponentRegistry& registry, ComponentNames& names, OrbRuntime& orb,
               ManagerEvents& events, const SharedConfig& config);

  /// A component's exit() has begun: its names go now; when the process ends with it (the last
  /// one, manager.shutdown_on_nortcs), the stop's deadline starts.
  void componentExiting(RTObject_impl* comp);
  /// A component has finished (exit or finalize): its names go, and the loop destroys it.
  void componentFinalized(RTObject_impl* comp);
  /// Destroys the components whose exit() has run; true if any was destroyed.
  bool disposeFinished();
  /// Stops everything, once; a second call waits for the first to finish.
  void stopEverything();
  /// Whether a component is between leaving the registry and its factory's destroy.
  bool releasing();
  /// beforeComponents runs in stopEverything once the names are unbound, before the first
  /// component stops (closing creation, leaving the master); beforeOrb before the ORB goes.
  void setHooks(std::function<void()> beforeComponents, std::function<void()> beforeOrb);
  /// Whether stopEverything has begun.
  bool stopped() const { return m_stopped.load(); }

private:
  bool destroy(RTObject_impl* comp);
  void waitUntilReleased();
  void startDeadline();

  ComponentRegistry& m_registry;
  ComponentNames& m_names;
  OrbRuntime& m_orb;
  ManagerEvents& m_events;
  const SharedConfig& m_config;
  StopDeadline m_deadline;
  std::function<void()> m_beforeComponents;
  std::function<void()> m_beforeOrb;

  // Guards m_toDispose (ORB threads add, the loop takes) and m_releasing (components handed to
  // their reference count, not yet destroyed).
  std::mutex m_disposeMutex;
  std::vector<RTObject_impl*> m_toDispose;
  int m_releasing = 0;
  std::condition_variable m_released;

  std::mutex m_stopMutex;  // serialises stopEverything: the loop and shutdown() may both stop
  std::atomic<bool> m_stopped{false};  // set under m_stopMutex; others only read it
};

}  // namespace detail
}  // namespace RTC
