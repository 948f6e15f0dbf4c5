// SPDX-License-Identifier: Apache-2.0
// The manager's loop: waits for events, keeps names bound, disposes of finished components,
// and runs the stop.
#pragma once

#include "manager/ComponentNames.h"
#include "manager/ComponentRegistry.h"
#include "manager/ManagerEvents.h"
#include "manager/StopSequence.h"

#include "manager/SharedConfig.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace RTC {
namespace detail {

/// One loop per process, on the caller's thread (run(false)) or on a thread of its own
/// (run(true), or a stop asked for before anybody ran it). It ends with the stop sequence.
class ManagerLoop {
public:
  /// config is read when the loop starts (manager.shutdown_on_nortcs, naming.update.*).
  ManagerLoop(ManagerEvents& events, ComponentRegistry& registry, ComponentNames& names,
              StopSequence& stop, const SharedConfig& config);
  ~ManagerLoop();
  ManagerLoop(const ManagerLoop&) = delete;
  ManagerLoop& operator=(const ManagerLoop&) = delete;

  /// false: runs the loop here until it ends (or waits for the one already running); true:
  /// starts it on its own thread and returns.
  void run(bool noBlock);
  /// Asks the loop to end and stop everything; starts it when nobody runs it yet. Returns at
  /// once.
  void requestStop();
  /// Waits for the loop's own thread, if it has one and it is not the caller.
  void join();
  /// onStart runs on the loop's thread before its first wait, onRefresh beside each refresh of
  /// the names; set before the loop starts.
  void setHooks(std::function<void()> onStart, std::function<void()> onRefresh);

private:
  void loop();

  ManagerEvents& m_events;
  ComponentRegistry& m_registry;
  ComponentNames& m_names;
  StopSequence& m_stop;
  const SharedConfig& m_config;
  std::function<void()> m_onStart;
  std::function<void()> m_onRefresh;

  std::mutex m_mutex;  // guards m_thread and the decision to start a loop: run, requestStop race
  std::thread m_thread;
  std::atomic<bool> m_running{false};
};

}  // namespace detail
}  // namespace RTC
