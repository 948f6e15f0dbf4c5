// SPDX-License-Identifier: Apache-2.0
// A test component that records its callbacks, fails on request and notices concurrent entry.
#pragma once

#include <rtm/DataFlowComponentBase.h>
#include <rtm/detail/RuntimeAccess.h>

#include "OrbFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvan::test {

/// Records every callback by name, in order. Named callbacks return RTC_ERROR; a hook may run
/// inside one. Counts an overlap whenever a callback starts while another thread is inside one
/// of this component's callbacks.
class RecordingComponent : public RTC::DataFlowComponentBase {
public:
  explicit RecordingComponent(const coil::Properties& prop) : RTC::DataFlowComponentBase(nullptr) {
    setProperties(prop);
  }

  /// Default profile for a test component named instance.
  static coil::Properties profile(const std::string& instance) {
    coil::Properties prop;
    prop.setProperty("implementation_id", "Recorder");
    prop.setProperty("type_name", "Recorder");
    prop.setProperty("description", "records its callbacks");
    prop.setProperty("version", "1.0.0");
    prop.setProperty("vendor", "TolvanTests");
    prop.setProperty("category", "Test");
    prop.setProperty("activity_type", "PERIODIC");
    prop.setProperty("max_instance", "0");
    prop.setProperty("language", "C++");
    prop.setProperty("lang_type", "compile");
    prop.setProperty("instance_name", instance);
    return prop;
  }

  /// The callbacks so far, in order.
  std::vector<std::string> log() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
  }
  /// How often name ran.
  int count(const std::string& name) const {
    const std::vector<std::string> entries = log();
    return static_cast<int>(std::count(entries.begin(), entries.end(), name));
  }
  /// The log without onExecute, onStateUpdate and onError, whose number depends on timing.
  std::vector<std::string> transitions() const {
    std::vector<std::string> entries = log();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const std::string& e) {
                                   return e == "onExecute" || e == "onStateUpdate" ||
                                          e == "onError";
                                 }),
                  entries.end());
    return entries;
  }
  void setFailing(std::set<std::string> names) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failing = std::move(names);
  }
  /// Runs hook inside the named callback (set before the callback can run).
  void setHook(const std::string& name, std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hooks[name] = std::move(hook);
  }
  int overlaps() const { return m_overlaps.load(); }

  RTC::ReturnCode_t onInitialize() override { return record("onInitialize"); }
  RTC::ReturnCode_t onFinalize() override { return record("onFinalize"); }
  RTC::ReturnCode_t onStartup(RTC::UniqueId) override { return record("onStartup"); }
  RTC::ReturnCode_t onShutdown(RTC::UniqueId) override { return record("onShutdown"); }
  RTC::ReturnCode_t onActivated(RTC::UniqueId) override { return record("onActivated"); }
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId) override { return record("onDeactivated"); }
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override { return record("onExecute"); }
  RTC::ReturnCode_t onAborting(RTC::UniqueId) override { return record("onAborting"); }
  RTC::ReturnCode_t onError(RTC::UniqueId) override { return record("onError"); }
  RTC::ReturnCode_t onReset(RTC::UniqueId) override { return record("onReset"); }
  RTC::ReturnCode_t onStateUpdate(RTC::UniqueId) override { return record("onStateUpdate"); }
  RTC::ReturnCode_t onRateChanged(RTC::UniqueId) override { return record("onRateChanged"); }

private:
  RTC::ReturnCode_t record(const std::string& name) {
    const std::thread::id self = std::this_thread::get_id();
    std::function<void()> hook;
    bool failing = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_depth > 0 && m_inside != self) {
        ++m_overlaps;
      }
      if (m_depth++ == 0) {
        m_inside = self;
      }
      m_log.push_back(name);
      auto it = m_hooks.find(name);
      if (it != m_hooks.end()) {
        hook = it->second;
      }
      failing = m_failing.count(name) > 0;
    }
    if (hook) {
      hook();
    }
    // Widen the window in which a second thread would be caught inside.
    std::this_thread::yield();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (--m_depth == 0) {
        m_inside = std::thread::id();
      }
    }
    return failing ? RTC::RTC_ERROR : RTC::RTC_OK;
  }

  // Guards m_log, m_failing, m_hooks, m_depth and m_inside: callbacks run on the context's
  // thread, ORB threads and the test thread.
  mutable std::mutex m_mutex;
  std::vector<std::string> m_log;
  std::set<std::string> m_failing;
  std::map<std::string, std::function<void()>> m_hooks;
  int m_depth = 0;
  std::thread::id m_inside;
  std::atomic<int> m_overlaps{0};
};

/// Deactivates the component's servants before deleting it, as the factory's owner would.
struct ComponentDeleter {
  void operator()(RTC::RTObject_impl* comp) const {
    RTC::detail::ComponentAccess::deactivateServants(*comp);
    delete comp;
  }
};

template <class Component>
using ComponentPtr = std::unique_ptr<Component, ComponentDeleter>;

/// A component made with a null manager and activated in the process's root POA.
template <class Component = RecordingComponent>
ComponentPtr<Component> makeComponent(const coil::Properties& prop) {
  ComponentPtr<Component> comp(new Component(prop));
  EXPECT_TRUE(RTC::detail::ComponentAccess::activateServant(*comp, TestOrb::instance().orb(),
                                                             TestOrb::instance().rootPoa()));
  return comp;
}

}  // namespace tolvan::test
