// SPDX-License-Identifier: Apache-2.0
// Making a component: from "Type?key=value&..." to a servant that is initialised and named.
#pragma once

#include "manager/ComponentNames.h"
#include "manager/ComponentRegistry.h"
#include "manager/OrbRuntime.h"

#include "manager/SharedConfig.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace RTC {
namespace detail {

/// "Type?key=value&key=value": the implementation_id and the instance's own settings.
/// Pairs without '=' go to malformed, when given.
std::pair<std::string, coil::Properties> parseComponentArgs(
    const std::string& args, std::vector<std::string>* malformed = nullptr);

/// Whether text can be one naming component's id: not empty, at most 255 bytes, and without
/// '.', '/', '\', ':' or control bytes, so that it adds no level or kind to a name.
bool usableInstanceName(const std::string& text);

/// Who asks for a component: the program itself (its module init procedure, the operator's
/// configuration), or a peer through the manager's servant, which may give only the instance
/// settings of PeerSettableKeys.
enum class CreationOrigin { Program, Peer };

/// Creates components from the registered factories: numbering, max_instance, the servant's
/// activation, initialize() and the names, with nothing left behind on a failure.
class ComponentCreation {
public:
  /// config is read afresh at each creation (exec_cxt.periodic.*).
  ComponentCreation(Manager& owner, ComponentRegistry& registry, ComponentNames& names,
                    OrbRuntime& orb, const SharedConfig& config);

  /// The new component, registered and named; null after one log line saying why not (an
  /// unknown type, an instance name in use or not usable as a name, a setting that is not
  /// valid, max_instance or manager.max_components reached, a factory or initialize() failing).
  RTObject_impl* create(const std::string& args, CreationOrigin origin = CreationOrigin::Program);

  /// From now on every creation is refused (the process is stopping); waits for one under way.
  void close();

  /// Holds every creation back while the lock lives (a module's factories are taken away under
  /// it, so that no creation is in the module's code when it is closed).
  std::unique_lock<std::mutex> holdCreations() { return std::unique_lock<std::mutex>(m_mutex); }

  /// Whether manager.components.preactivation names the instance ("Tolvan0" or "Tolvan0.rtc").
  static bool preactivated(const std::string& list, const std::string& instanceName);

private:
  std::string refusal(const coil::Properties& extra,
                      const std::vector<std::string>& malformed, CreationOrigin origin) const;
  void discard(const FactoryEntry& factory, RTObject_impl* comp);
  /// What the new component of type id is given: the factory's profile, the configuration's
  /// context settings where the profile has none, the caller's extra and its instance name.
  /// typeName and number are what the registry keeps of it (number -1: named by its caller).
  coil::Properties propertiesFor(const FactoryEntry& factory, const coil::Properties& extra,
                                 const std::string& id, std::string& typeName, int& number);
  /// Activates and initialises comp; on failure it is discarded and false returned.
  bool bringUp(const FactoryEntry& factory, RTObject_impl* comp, const std::string& instanceName);
  void activateInOwnContext(RTObject_impl& comp, const std::string& instanceName);

  Manager& m_owner;
  ComponentRegistry& m_registry;
  ComponentNames& m_names;
  OrbRuntime& m_orb;
  const SharedConfig& m_config;
  std::mutex m_mutex;    // guards instance numbering across one whole creation, and m_closed
  bool m_closed = false;
};

}  // namespace detail
}  // namespace RTC
