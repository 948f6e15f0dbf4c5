// SPDX-License-Identifier: Apache-2.0
// Making a component: from "Type?key=value&..." to a servant that is initialised and named.
#pragma once

#include "manager/ComponentNames.h"
#include "manager/ComponentRegistry.h"
#include "manager/OrbRuntime.h"

#include <coil/Properties.h>

#include <mutex>
#include <string>
#include <utility>

namespace RTC {
namespace detail {

/// "Type?key=value&key=value": the implementation_id and the instance's own settings.
std::pair<std::string, coil::Properties> parseComponentArgs(const std::string& args);

/// Creates components from the registered factories: numbering, max_instance, the servant's
/// activation, initialize() and the names, with nothing left behind on a failure.
class ComponentCreation {
public:
  /// config is read afresh at each creation (exec_cxt.periodic.*).
  ComponentCreation(Manager& owner, ComponentRegistry& registry, ComponentNames& names,
                    OrbRuntime& orb, const coil::Properties& config);

  /// The new component, registered and named; null after one log line saying why not.
  RTObject_impl* create(const std::string& args);

  /// Holds every creation back while the lock lives (a module's factories are taken away under
  /// it, so that no creation is in the module's code when it is closed).
  std::unique_lock<std::mutex> holdCreations() { return std::unique_lock<std::mutex>(m_mutex); }

  /// Whether manager.components.preactivation names the instance ("Tolvan0" or "Tolvan0.rtc").
  static bool preactivated(const coil::Properties& config, const std::string& instanceName);

private:
  void discard(const FactoryEntry& factory, RTObject_impl* comp);
  void activateInOwnContext(RTObject_impl& comp, const std::string& instanceName);

  Manager& m_owner;
  ComponentRegistry& m_registry;
  ComponentNames& m_names;
  OrbRuntime& m_orb;
  const coil::Properties& m_config;
  std::mutex m_mutex;  // guards instance numbering across one whole creation
};

}  // namespace detail
}  // namespace RTC
