// SPDX-License-Identifier: Apache-2.0
// The components' names on the name servers: bound at creation, kept bound, and unbound by one
// path whatever ends a component.
#pragma once

#include "manager/ComponentRegistry.h"
#include "naming/NamingBinder.h"

#include <coil/Properties.h>

#include <chrono>
#include <optional>

namespace RTC {
namespace detail {

/// Binds each component under naming.formats and records where in the registry; every unbind
/// of a component's names goes through unbind() or unbindAll().
class ComponentNames {
public:
  /// config is read afresh at each call (naming.*, manager.name).
  ComponentNames(NamingBinder& naming, ComponentRegistry& registry,
                 const coil::Properties& config);

  /// Binds a registered component under every format, on every server that answers.
  void bind(RTObject_impl* comp);
  /// Servers that were down when a component was named, or have lost its names since, get them.
  void refresh();
  /// Unbinds the component's names (only those still referring to it); later refreshes bind
  /// nothing for it. Safe from any thread, more than once.
  void unbind(RTObject_impl* comp);
  /// unbind() for every registered component.
  void unbindAll();
  /// naming.update.*: how often refresh() should run; nullopt for never.
  std::optional<std::chrono::milliseconds> updateInterval() const;

private:
  NamingBinder& m_naming;
  ComponentRegistry& m_registry;
  const coil::Properties& m_config;
};

}  // namespace detail
}  // namespace RTC
