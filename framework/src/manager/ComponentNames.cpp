// SPDX-License-Identifier: Apache-2.0
// The components' names: bind, refresh and the one unbind path.
#include "manager/ComponentNames.h"

#include "naming/NamingFormat.h"
#include "util/HostName.h"
#include "util/Logger.h"

#include <coil/stringutil.h>
#include <coil/timeutil.h>
#include <rtm/RTObject.h>
#include <rtm/detail/RuntimeAccess.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace RTC {
namespace detail {

// Keeps the naming service in step with the components and the manager. Binding expands the
// configured formats to paths and stores them beside the names actually made; refresh() works from
// both to add what is missing, and unbinding takes the stored names away first. Calls to the
// naming service are made without m_managerMutex, so refresh() has to check afterwards whether an
// unbind came in between. A component's names live in its registry record, the manager's in this
// object.
ComponentNames::ComponentNames(NamingBinder& naming, ComponentRegistry& registry,
                               const SharedConfig& config)
    : m_naming(naming), m_registry(registry), m_config(config) {}

void ComponentNames::bind(RTObject_impl* comp) {
  if (!coil::toBool(m_config.get("naming.enable"), true)) {
    return;
  }
  if (coil::normalize(m_config.get("naming.type", "corba")) != "corba") {
    RTC_LOG(LogLevel::Warn, "manager",
            "naming.type " << m_config.get("naming.type") << " is not supported");
    return;
  }
  const NamingInfo info{shortHostName(), m_config.get("manager.name", "manager"),
                        static_cast<long>(::getpid())};
  std::vector<std::string> paths;
  for (const std::string& format : splitNamingFormats(m_config.get("naming.formats"))) {
    paths.push_back(expandNamingFormat(format, comp->getProperties(), info));
  }
  std::vector<BoundName> names = m_naming.bind(paths, comp->getObjRef());
  m_registry.setNames(comp, std::move(paths), std::move(names));
}

void ComponentNames::refresh() {
  const bool rebindLost = coil::toBool(m_config.get("naming.update.rebind"), false);
  for (const ComponentRecord& record : m_registry.records()) {
    // No paths means nothing was bound for this component, or naming is off. One that is stopping
    // is passed over, so that its names are not bound again on its way out.
    if (record.paths.empty() || ComponentAccess::isStopping(*record.component)) {
      continue;
    }
    std::vector<BoundName> added =
        m_naming.refresh(record.paths, record.component->getObjRef(), record.names, rebindLost);
    if (!added.empty() && !m_registry.addNames(record.component, added)) {
      m_naming.unbind(added);  // its names were taken meanwhile: these go with them
    }
  }
  std::vector<std::string> paths;
  std::vector<BoundName> names;
  CORBA::Object_var manager;
  {
    // Copied so that the slow remote calls below run without the lock; the _var assignment gives
    // this thread a reference of its own, which outlasts an unbindManager() meanwhile.
    std::lock_guard<std::mutex> lock(m_managerMutex);
    paths = m_managerPaths;
    names = m_managerNames;
    manager = m_manager;
  }
  if (paths.empty()) {
    return;
  }
  std::vector<BoundName> added = m_naming.refresh(paths, manager.in(), names, rebindLost);
  {
    std::lock_guard<std::mutex> lock(m_managerMutex);
    // Paths still present mean the manager is still bound, so the new names join the stored ones.
    // If unbindManager() has cleared them, it never saw these names, and they are unbound here.
    if (!m_managerPaths.empty()) {
      m_managerNames.insert(m_managerNames.end(), added.begin(), added.end());
      return;
    }
  }
  m_naming.unbind(added);  // unbound meanwhile: these go too
}

void ComponentNames::unbind(RTObject_impl* comp) {
  m_naming.unbind(m_registry.takeNames(comp));
}

void ComponentNames::bindManager(CORBA::Object_ptr manager) {
  if (!coil::toBool(m_config.get("naming.enable"), true)) {
    return;
  }
  const std::string name = m_config.get("manager.name", "manager");
  const NamingInfo info{shortHostName(), name, static_cast<long>(::getpid())};
  coil::Properties own;
  own.setProperty("instance_name", name);  // %n of the manager is its name
  std::vector<std::string> paths;
  for (const std::string& format : splitNamingFormats(m_config.get("manager.naming_formats"))) {
    paths.push_back(expandNamingFormat(format, own, info));
  }
  std::vector<BoundName> names = m_naming.bind(paths, manager);
  std::lock_guard<std::mutex> lock(m_managerMutex);
  // The caller keeps its own reference; m_manager needs a duplicate because it releases what it
  // holds.
  m_manager = CORBA::Object::_duplicate(manager);
  m_managerPaths = std::move(paths);
  m_managerNames = std::move(names);
}

void ComponentNames::unbindManager() {
  std::vector<BoundName> names;
  {
    std::lock_guard<std::mutex> lock(m_managerMutex);
    // Clearing the paths is the signal refresh() looks for, so it happens under the same lock as
    // taking the names.
    m_managerPaths.clear();
    names.swap(m_managerNames);
    m_manager = CORBA::Object::_nil();
  }
  m_naming.unbind(names);
}

void ComponentNames::unbindAll() {
  // The manager's name goes first, then those of each component in the registry.
  unbindManager();
  for (const ComponentRecord& record : m_registry.records()) {
    unbind(record.component);
  }
}

std::optional<std::chrono::milliseconds> ComponentNames::updateInterval() const {
  if (!coil::toBool(m_config.get("naming.enable"), true) ||
      !coil::toBool(m_config.get("naming.update.enable"), true)) {
    return std::nullopt;
  }
  const double seconds =
      std::atof(m_config.get("naming.update.interval", "10.0").c_str());
  // Written as a negation so that NaN, for which every comparison is false, also means no updates.
  // Text without a number gives 0 and ends here too; "10.0" gives 10000 ms, and 0.0001 is raised
  // to 1 ms.
  if (!(seconds > 0.0)) {
    return std::nullopt;
  }
  // However long, the loop's wait saturates; however short, it never becomes a busy loop.
  return std::max(coil::saturatedMilliseconds(seconds, std::chrono::milliseconds::max()),
                  std::chrono::milliseconds(1));
}

}  // namespace detail
}  // namespace RTC
