// SPDX-License-Identifier: Apache-2.0
// The manager's factories and live components, with instance numbering and max_instance.
#pragma once

#include <coil/Properties.h>
#include <rtm/Manager.h>

#include "naming/BoundName.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace RTC {
namespace detail {

/// A registered component type.
struct FactoryEntry {
  coil::Properties profile;
  RtcNewFunc create = nullptr;
  RtcDeleteFunc destroy = nullptr;
  /// The profile's implementation_id.
  std::string id() const { return profile.getProperty("implementation_id"); }
  /// max_instance from the profile; 0 means no limit.
  long maxInstances() const;
};

/// A component kept from being destroyed (its servant count held) while the holder uses it.
class ComponentHold {
public:
  explicit ComponentHold(RTObject_impl* component);
  ~ComponentHold();
  ComponentHold(ComponentHold&& other) noexcept;
  ComponentHold& operator=(ComponentHold&&) = delete;
  ComponentHold(const ComponentHold&) = delete;
  ComponentHold& operator=(const ComponentHold&) = delete;
  RTObject_impl* operator->() const { return m_component; }
  RTObject_impl* get() const { return m_component; }

private:
  RTObject_impl* m_component;
};

/// A live component and what the manager must undo for it.
struct ComponentRecord {
  RTObject_impl* component = nullptr;
  std::string factoryId;
  std::string typeName;
  int number = 0;                  // the n of <type_name><n>; -1 for a name of its own
  std::vector<std::string> paths;  // the expanded naming formats
  std::vector<BoundName> names;    // where those paths are bound now
};

/// Factories by implementation_id and the components made from them. Thread-safe.
class ComponentRegistry {
public:
  /// False for a profile without implementation_id or an id already registered.
  bool addFactory(const coil::Properties& profile, RtcNewFunc create, RtcDeleteFunc destroy);
  /// A copy of the factory, if the type is known.
  std::optional<FactoryEntry> findFactory(const std::string& id) const;
  std::vector<coil::Properties> factoryProfiles() const;
  /// The implementation_ids of the registered factories, in registration order.
  std::vector<std::string> factoryIds() const;
  /// Forgets the factory id (a module's, before the module is closed); false if unknown.
  bool removeFactory(const std::string& id);

  /// Live components made by the factory id.
  std::size_t countOf(const std::string& factoryId) const;
  /// The lowest n that no live component has, nor any as the instance name <typeName><n>.
  int lowestFreeNumber(const std::string& typeName) const;

  void add(ComponentRecord record);
  /// Removes the component's record and returns it; nullopt if it is not here.
  std::optional<ComponentRecord> remove(RTObject_impl* component);
  std::vector<ComponentRecord> records() const;
  /// Names bound so far for a live component.
  void setNames(RTObject_impl* component, std::vector<std::string> paths,
                std::vector<BoundName> names);
  /// Adds names bound later (a name server that came up after the component, or lost its
  /// state), except those it holds already; false when the component's names were taken or it
  /// is gone, so that the caller undoes what it bound.
  bool addNames(RTObject_impl* component, const std::vector<BoundName>& names);
  /// The component's names, for unbinding; later addNames calls for it fail.
  std::vector<BoundName> takeNames(RTObject_impl* component);
  bool empty() const;
  std::size_t size() const;
  /// Whether a live component has this instance name.
  bool hasInstanceName(const std::string& name) const;

  /// The live components (or the one named name), each held by its servant count so that it
  /// cannot be destroyed before ComponentHold lets go of it, whatever thread ends it meanwhile.
  std::vector<ComponentHold> holdAll() const;
  std::optional<ComponentHold> holdByName(const std::string& name) const;

private:
  // Guards m_factories and m_components: creation runs on the main thread while remote exit()
  // and the manager's loop remove components from other threads.
  mutable std::mutex m_mutex;
  std::vector<FactoryEntry> m_factories;
  std::vector<ComponentRecord> m_components;  // in creation order
};

}  // namespace detail
}  // namespace RTC
