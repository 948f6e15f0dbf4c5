// SPDX-License-Identifier: Apache-2.0
// The process's component modules: the operator's preload and precreate at start-up, and the
// loads and unloads a peer asks for, with the types each module registered.
#pragma once

#include "manager/ComponentCreation.h"
#include "manager/ComponentRegistry.h"
#include "manager/ModuleLoader.h"
#include "manager/SharedConfig.h"

#include <rtm/idl/RTCSkel.h>

#include <coil/Properties.h>

#include <functional>
#include <string>
#include <vector>

namespace RTC {
namespace detail {

/// Loads modules into the manager's registry and unloads them when none of their types has a
/// live component. Thread-safe (the loader serialises loads and unloads).
class ComponentModules {
public:
  /// releasing says whether a component is still being destroyed by its factory.
  ComponentModules(Manager& owner, ComponentRegistry& registry, ComponentCreation& creation,
                   std::function<bool()> releasing, const SharedConfig& config);

  /// manager.modules.preload, then manager.components.precreate, as the operator configured
  /// them; each one that fails is said in one log line, and the rest go on.
  void preloadAndPrecreate();

  /// Loads path with initFunc (empty: the default name): RTC_OK when loaded or loaded already,
  /// BAD_PARAMETER when a rule refuses it, RTC_ERROR when the loader or its init fails,
  /// UNSUPPORTED in a program that does not export the runtime a module links against.
  ReturnCode_t load(const std::string& path, const std::string& initFunc, ModuleOrigin origin);
  /// RTC_OK when closed, PRECONDITION_NOT_MET while one of its types has a live component,
  /// BAD_PARAMETER when no such module is loaded, UNSUPPORTED where none can be.
  ReturnCode_t unload(const std::string& path);

  std::vector<LoadedModule> loaded() const { return m_loader.loaded(); }
  /// The shared objects of the load path; none in a program that cannot load them.
  std::vector<LoadableModule> loadable() const;

  /// Whether this program exports the runtime to the modules it loads (rtc-host does;
  /// TolvanComp, linked with only what its one component uses, does not).
  static bool programExportsRuntime();

private:
  Manager& m_owner;
  ComponentRegistry& m_registry;
  ComponentCreation& m_creation;
  std::function<bool()> m_releasing;
  const SharedConfig& m_config;
  ModuleLoader m_loader;
};

}  // namespace detail
}  // namespace RTC
