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

ComponentNames::ComponentNames(NamingBinder& naming, ComponentRegistry& registry,
                               const coil::Properties& config)
    : m_naming(naming), m_registry(registry), m_config(config) {}

void ComponentNames::bind(RTObject_impl* comp) {
  if (!coil::toBool(m_config.getProperty("naming.enable"), true)) {
    return;
  }
  if (coil::normalize(m_config.getProperty("naming.type", "corba")) != "corba") {
    RTC_LOG(LogLevel::Warn, "manager",
            "naming.type " << m_config.getProperty("naming.type") << " is not supported");
    return;
  }
  const NamingInfo info{shortHostName(), m_config.getProperty("manager.name", "manager"),
                        static_cast<long>(::getpid())};
  std::vector<std::string> paths;
  for (const std::string& format : splitNamingFormats(m_config.getProperty("naming.formats"))) {
    paths.push_back(expandNamingFormat(format, comp->getProperties(), info));
  }
  std::vector<BoundName> names = m_naming.bind(paths, comp->getObjRef());
  m_registry.setNames(comp, std::move(paths), std::move(names));
}

void ComponentNames::refresh() {
  const bool rebindLost = coil::toBool(m_config.getProperty("naming.update.rebind"), false);
  for (const ComponentRecord& record : m_registry.records()) {
    if (record.paths.empty() || ComponentRuntime::isStopping(*record.component)) {
      continue;
    }
    std::vector<BoundName> added =
        m_naming.refresh(record.paths, record.component->getObjRef(), record.names, rebindLost);
    if (!added.empty() && !m_registry.addNames(record.component, added)) {
      m_naming.unbind(added);  // its names were taken meanwhile: these go with them
    }
  }
}

void ComponentNames::unbind(RTObject_impl* comp) {
  m_naming.unbind(m_registry.takeNames(comp));
}

void ComponentNames::unbindAll() {
  for (const ComponentRecord& record : m_registry.records()) {
    unbind(record.component);
  }
}

std::optional<std::chrono::milliseconds> ComponentNames::updateInterval() const {
  if (!coil::toBool(m_config.getProperty("naming.enable"), true) ||
      !coil::toBool(m_config.getProperty("naming.update.enable"), true)) {
    return std::nullopt;
  }
  const double seconds =
      std::atof(m_config.getProperty("naming.update.interval", "10.0").c_str());
  if (!(seconds > 0.0)) {
    return std::nullopt;
  }
  // However long, the loop's wait saturates; however short, it never becomes a busy loop.
  return std::max(coil::saturatedMilliseconds(seconds, std::chrono::milliseconds::max()),
                  std::chrono::milliseconds(1));
}

}  // namespace detail
}  // namespace RTC
