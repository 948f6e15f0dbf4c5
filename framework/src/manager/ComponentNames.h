// SPDX-License-Identifier: Apache-2.0
// The components' names on the name servers: bound at creation, kept bound, and unbound by one
// path whatever ends a component.
#pragma once

#include "manager/ComponentRegistry.h"
#include "naming/NamingBinder.h"

#include "manager/SharedConfig.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace RTC {
namespace detail {

/// Binds each component under naming.formats and records where in the registry, and the
/// manager's own servant under manager.naming_formats; every unbind of a name goes through
/// unbind(), unbindManager() or unbindAll().
class ComponentNames {
public:
  /// config is read afresh at each call (naming.*, manager.name).
  ComponentNames(NamingBinder& naming, ComponentRegistry& registry,
                 const SharedConfig& config);

  /// Binds a registered component under every format, on every server that answers.
  void bind(RTObject_impl* comp);
  /// Servers that were down when a component was named, or have lost its names since, get them.
  void refresh();
  /// Unbinds the component's names (only those still referring to it); later refreshes bind
  /// nothing for it. Safe from any thread, more than once.
  void unbind(RTObject_impl* comp);
  /// Binds the manager's servant under every manager.naming_formats path (%n, %M the manager's
  /// name, %h the host, %p the process), kept bound by refresh() as the components' names are.
  void bindManager(CORBA::Object_ptr manager);
  /// Unbinds the manager's names; later refreshes bind nothing for it.
  void unbindManager();
  /// unbindManager() and unbind() for every registered component.
  void unbindAll();
  /// naming.update.*: how often refresh() should run; nullopt for never.
  std::optional<std::chrono::milliseconds> updateInterval() const;

private:
  NamingBinder& m_naming;
  ComponentRegistry& m_registry;
  const SharedConfig& m_config;

  // Guards the manager's names: the loop refreshes them, the stop and its watchdog unbind them.
  std::mutex m_managerMutex;
  CORBA::Object_var m_manager;
  std::vector<std::string> m_managerPaths;
  std::vector<BoundName> m_managerNames;
};

}  // namespace detail
}  // namespace RTC
