// SPDX-License-Identifier: Apache-2.0
// The ordered stop of the process and of single components.
#include "manager/StopSequence.h"

#include "util/Logger.h"

#include <coil/stringutil.h>
#include <rtm/RTObject.h>
#include <rtm/detail/RuntimeAccess.h>

#include <optional>

namespace RTC {
namespace detail {

StopSequence::StopSequence(ComponentRegistry& registry, ComponentNames& names, OrbRuntime& orb,
                           ManagerEvents& events, const SharedConfig& config)
    : m_registry(registry), m_names(names), m_orb(orb), m_events(events), m_config(config) {}

void StopSequence::setHooks(std::function<void()> beforeComponents,
                            std::function<void()> beforeOrb) {
  m_beforeComponents = std::move(beforeComponents);
  m_beforeOrb = std::move(beforeOrb);
}

void StopSequence::componentExiting(RTObject_impl* comp) {
  const std::vector<ComponentRecord> records = m_registry.records();
  if (records.size() == 1 && records.front().component == comp &&
      coil::toBool(m_config.get("manager.shutdown_on_nortcs"), true)) {
    startDeadline();  // the process ends with it: the stop's deadline runs from here
  }
  // Unbind first, so that no client resolves a name whose servant is about to go.
  m_names.unbind(comp);
}

void StopSequence::componentFinalized(RTObject_impl* comp) {
  m_names.unbind(comp);
  {
    std::lock_guard<std::mutex> lock(m_disposeMutex);
    m_toDispose.push_back(comp);
  }
  m_events.post(ManagerEvent::Dispose);
}

bool StopSequence::disposeFinished() {
  std::vector<RTObject_impl*> finished;
  {
    std::lock_guard<std::mutex> lock(m_disposeMutex);
    finished.swap(m_toDispose);
  }
  bool any = false;
  for (RTObject_impl* comp : finished) {
    any = destroy(comp) || any;
  }
  return any;
}

// The last steps for one component, whatever stopped it; false if it was already gone. The
// factory destroys it once nothing can call it any more, maybe later and on another thread.
bool StopSequence::destroy(RTObject_impl* comp) {
  m_names.unbind(comp);
  // Counted before its record goes: from then on only this count says that the component's
  // code (a module's, maybe) still runs, until its factory has destroyed it.
  {
    std::lock_guard<std::mutex> lock(m_disposeMutex);
    ++m_releasing;
  }
  std::optional<ComponentRecord> record = m_registry.remove(comp);
  if (!record) {
    {
      std::lock_guard<std::mutex> lock(m_disposeMutex);
      --m_releasing;
    }
    m_released.notify_all();
    return false;
  }
  const std::string name = comp->getInstanceName();
  m_deadline.step(name + "'s shutdown: its callbacks, contexts and connections");
  ComponentAccess::shutdown(*comp);
  std::optional<FactoryEntry> factory = m_registry.findFactory(record->factoryId);
  ComponentAccess::deactivateServants(*comp, [this, factory, comp, name] {
    if (factory) {
      factory->destroy(comp);
    }
    RTC_LOG(LogLevel::Info, "manager", "component " << name << " destroyed");
    {
      std::lock_guard<std::mutex> lock(m_disposeMutex);
      --m_releasing;
    }
    m_released.notify_all();
  });
  return true;
}

bool StopSequence::releasing() {
  std::lock_guard<std::mutex> lock(m_disposeMutex);
  return m_releasing > 0;
}

// Waits until the factories have destroyed every component handed to its reference count.
void StopSequence::waitUntilReleased() {
  m_deadline.step("the calls still running in the components");
  std::unique_lock<std::mutex> lock(m_disposeMutex);
  m_released.wait(lock, [this] { return m_releasing == 0; });
}

// Starts the stop's one deadline (a second request keeps the first one's); past it, the names
// still bound are unbound and the process ends.
void StopSequence::startDeadline() {
  m_deadline.start([this] { m_names.unbindAll(); });
}

void StopSequence::stopEverything() {
  // A second request waits here for the first to finish.
  std::lock_guard<std::mutex> lock(m_stopMutex);
  if (m_stopped) {
    return;
  }
  m_stopped = true;
  startDeadline();
  // Order: every name goes first, so that nobody finds a component on its way out; then each
  // component refuses new samples, runs once more over what it accepted, its contexts stop
  // and onFinalize runs; its factory destroys it once the last call has left it; the ORB
  // goes last.
  m_deadline.step("the name servers");
  m_names.unbindAll();
  if (m_beforeComponents) {
    m_beforeComponents();
  }
  for (const ComponentRecord& record : m_registry.records()) {
    destroy(record.component);
  }
  disposeFinished();
  waitUntilReleased();
  if (m_beforeOrb) {
    m_beforeOrb();
  }
  m_deadline.step("the ORB's shutdown");
  try {
    m_orb.shutdown();
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Error, "manager", "ORB shutdown failed: " << e._name());
  }
  m_deadline.finish();
  m_events.restoreSignalHandlers();
  RTC_LOG(LogLevel::Info, "manager", "manager stopped");
  Logger::instance().close();
}

}  // namespace detail
}  // namespace RTC
