// SPDX-License-Identifier: Apache-2.0
// The manager's loop.
#include "manager/ManagerLoop.h"

#include "util/Logger.h"

#include <coil/stringutil.h>

#include <optional>

namespace RTC {
namespace detail {

ManagerLoop::ManagerLoop(ManagerEvents& events, ComponentRegistry& registry,
                         ComponentNames& names, StopSequence& stop, const SharedConfig& config)
    : m_events(events), m_registry(registry), m_names(names), m_stop(stop), m_config(config) {}

ManagerLoop::~ManagerLoop() {
  join();
}

void ManagerLoop::run(bool noBlock) {
  bool runHere = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_thread.joinable() && !m_stop.stopped()) {
      if (noBlock) {
        m_thread = std::thread([this] { loop(); });
        return;
      }
      m_running = true;  // under the lock, so that requestStop() starts no second loop
      runHere = true;
    }
  }
  if (runHere) {
    loop();
  } else if (!noBlock) {
    // The loop runs on a thread already (run(true), or requestStop() came first), or it is
    // over: wait for its end; a second loop would wait for events that never come.
    join();
  }
}

void ManagerLoop::requestStop() {
  m_events.post(ManagerEvent::Terminate);
  // Nobody is waiting on the events yet: start the loop so that the request is served.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_running && !m_thread.joinable() && !m_stop.stopped()) {
    m_thread = std::thread([this] { loop(); });
  }
}

void ManagerLoop::join() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
      thread = std::move(m_thread);
    }
  }
  if (thread.joinable()) {
    thread.join();
  }
}

void ManagerLoop::setHooks(std::function<void()> onStart, std::function<void()> onRefresh) {
  m_onStart = std::move(onStart);
  m_onRefresh = std::move(onRefresh);
}

void ManagerLoop::loop() {
  m_running = true;
  const bool stopWhenEmpty =
      coil::toBool(m_config.get("manager.shutdown_on_nortcs"), true);
  if (m_onStart) {
    m_onStart();
  }
  for (;;) {
    // Read at every wait: a peer may change naming.update.* (set_configuration).
    const std::optional<ManagerEvent> event = m_events.wait(m_names.updateInterval());
    if (!event) {
      m_names.refresh();
      if (m_onRefresh) {
        m_onRefresh();
      }
      continue;
    }
    if (*event == ManagerEvent::Terminate) {
      break;
    }
    if (m_stop.disposeFinished() && stopWhenEmpty && m_registry.empty()) {
      RTC_LOG(LogLevel::Info, "manager", "last component gone: stopping");
      break;
    }
  }
  m_stop.stopEverything();
  m_running = false;
}

}  // namespace detail
}  // namespace RTC
