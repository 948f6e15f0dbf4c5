// SPDX-License-Identifier: Apache-2.0
// Component modules and the manager's registry: what a module's init registered, and when it
// may go.
#include "manager/ComponentModules.h"

#include "coil/stringutil.h"
#include "manager/PeerText.h"
#include "util/Logger.h"

#include <dlfcn.h>

#include <algorithm>
#include <utility>

// A program that exports the runtime's symbols exports this one too; a module's undefined
// references to the runtime can be resolved only in such a program.
extern "C" __attribute__((visibility("default"), used)) const int tolvan_runtime_for_modules = 1;

namespace RTC {
namespace detail {

// Connects the module loader to the component registry. The loader opens and closes the shared
// objects, and callbacks given to it do the manager's part: on a load, run the init function and
// find which types it added; on an unload, decide whether the module may go and withdraw those
// types. Loads and unloads are refused at once unless the program exports the runtime. The
// loader's settings are fixed at construction, while the preload and precreate lists are read when
// they are used.
ComponentModules::ComponentModules(Manager& owner, ComponentRegistry& registry,
                                   ComponentCreation& creation, std::function<bool()> releasing,
                                   const SharedConfig& config)
    : m_owner(owner), m_registry(registry), m_creation(creation),
      m_releasing(std::move(releasing)), m_config(config),
      m_loader(ModuleSettings::fromConfig(config.snapshot())) {}

bool ComponentModules::programExportsRuntime() {
  // The lookup finds the marker only if the program puts it in its dynamic symbol table, which is
  // also what a module needs to resolve its references.
  return ::dlsym(RTLD_DEFAULT, "tolvan_runtime_for_modules") != nullptr;
}

std::vector<LoadableModule> ComponentModules::loadable() const {
  return programExportsRuntime() ? m_loader.loadable() : std::vector<LoadableModule>();
}

void ComponentModules::preloadAndPrecreate() {
  // Modules come first, because a component to precreate may be of a type that one of them
  // registers.
  for (const std::string& module :
       coil::split(m_config.get("manager.modules.preload"), ",", true)) {
    load(module, "", ModuleOrigin::Operator);
  }
  for (const std::string& args :
       coil::split(m_config.get("manager.components.precreate"), ",", true)) {
    if (m_creation.create(args) == nullptr) {
      RTC_LOG(LogLevel::Error, "manager",
              "manager.components.precreate: component '" << args << "' could not be created");
    }
  }
}

ReturnCode_t ComponentModules::load(const std::string& path, const std::string& initFunc,
                                    ModuleOrigin origin) {
  if (!programExportsRuntime()) {
    RTC_LOG(LogLevel::Warn, "manager",
            "module '" << peerText(path) << "' not loaded: this program does not export the "
                       "runtime a module needs; load component modules into rtc-host");
    return UNSUPPORTED;
  }
  const auto runInit = [this](ModuleInitProc init) {
    // The init function does not report what it registered, so the ids are compared before and
    // after: {A} and then {A, B} gives the module {B}. unload() later relies on this list.
    const std::vector<std::string> before = m_registry.factoryIds();
    init(&m_owner);
    ModuleInitResult result;
    for (const std::string& id : m_registry.factoryIds()) {
      if (std::find(before.begin(), before.end(), id) == before.end()) {
        result.factories.push_back(id);
      }
    }
    if (result.factories.empty()) {
      result.ok = false;
      result.reason = "its init function registered no new component type (its type is "
                      "registered already, or it registers none)";
    }
    return result;
  };
  switch (m_loader.load(path, initFunc, origin, runInit)) {
    case ModuleStatus::Loaded:
    case ModuleStatus::AlreadyLoaded:
      return RTC_OK;
    case ModuleStatus::Failed:
      return RTC_ERROR;
    default:
      return BAD_PARAMETER;
  }
}

ReturnCode_t ComponentModules::unload(const std::string& path) {
  if (!programExportsRuntime()) {
    return UNSUPPORTED;  // nothing can have been loaded
  }
  const auto release = [this](const LoadedModule& module) {
    // Held from the check until the factories are removed, so no creation can pick up a factory in
    // between. Once it is released, create() no longer finds these types.
    const auto creations = m_creation.holdCreations();
    // A component on its way out still runs the module's code until its factory destroyed it.
    if (m_releasing() ||
        std::any_of(module.factories.begin(), module.factories.end(),
                    [this](const std::string& id) { return m_registry.countOf(id) > 0; })) {
      return false;
    }
    for (const std::string& id : module.factories) {
      m_registry.removeFactory(id);
    }
    return true;
  };
  switch (m_loader.unload(path, release)) {
    case ModuleStatus::Unloaded:
      return RTC_OK;
    case ModuleStatus::InUse:
      return PRECONDITION_NOT_MET;
    default:
      return BAD_PARAMETER;
  }
}

}  // namespace detail
}  // namespace RTC
