// SPDX-License-Identifier: Apache-2.0
// Making a component from its factory.
#include "manager/ComponentCreation.h"

#include "util/Logger.h"

#include <coil/stringutil.h>
#include <rtm/RTObject.h>
#include <rtm/ReturnCodeName.h>
#include <rtm/detail/RuntimeAccess.h>

#include <exception>
#include <optional>

namespace RTC {
namespace detail {

namespace {
// Instance names (or "name.rtc") to activate as soon as they are created.
constexpr const char* PreactivationKey = "manager.components.preactivation";
}  // namespace

std::pair<std::string, coil::Properties> parseComponentArgs(const std::string& args) {
  coil::Properties extra;
  const std::size_t query = args.find('?');
  const std::string id = coil::trim(args.substr(0, query));
  if (query != std::string::npos) {
    for (const std::string& pair : coil::split(args.substr(query + 1), "&", true)) {
      const std::size_t eq = pair.find('=');
      if (eq != std::string::npos) {
        extra.setProperty(coil::trim(pair.substr(0, eq)), coil::trim(pair.substr(eq + 1)));
      }
    }
  }
  return {id, extra};
}

ComponentCreation::ComponentCreation(Manager& owner, ComponentRegistry& registry,
                                     ComponentNames& names, OrbRuntime& orb,
                                     const coil::Properties& config)
    : m_owner(owner), m_registry(registry), m_names(names), m_orb(orb), m_config(config) {}

RTObject_impl* ComponentCreation::create(const std::string& args) {
  auto [id, extra] = parseComponentArgs(args);
  // Holds the instance numbering steady from choosing a number to registering the name.
  std::lock_guard<std::mutex> creating(m_mutex);
  std::optional<FactoryEntry> factory = m_registry.findFactory(id);
  if (!factory) {
    RTC_LOG(LogLevel::Error, "manager", "cannot create '" << id << "': no such component type");
    return nullptr;
  }
  const long maxInstances = factory->maxInstances();
  if (maxInstances > 0 && m_registry.countOf(id) >= static_cast<std::size_t>(maxInstances)) {
    RTC_LOG(LogLevel::Error, "manager",
            "cannot create '" << id << "': max_instance " << maxInstances << " reached");
    return nullptr;
  }

  RTObject_impl* comp = nullptr;
  try {
    comp = factory->create(&m_owner);
  } catch (const std::exception& e) {
    RTC_LOG(LogLevel::Error, "manager", "creating '" << id << "' threw: " << e.what());
    return nullptr;
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Error, "manager", "creating '" << id << "' threw: " << e._name());
    return nullptr;
  }
  if (comp == nullptr) {
    RTC_LOG(LogLevel::Error, "manager", "the factory of '" << id << "' returned nothing");
    return nullptr;
  }

  coil::Properties prop = factory->profile;
  for (const char* key : {"exec_cxt.periodic.type", "exec_cxt.periodic.rate"}) {
    if (prop.getProperty(key).empty()) {
      prop.setProperty(key, m_config.getProperty(key));
    }
  }
  prop << extra;
  std::string typeName = prop.getProperty("type_name");
  if (typeName.empty()) {
    typeName = id;
  }
  const int number = m_registry.lowestFreeNumber(typeName);
  if (extra.getProperty("instance_name").empty()) {
    prop.setProperty("instance_name", typeName + std::to_string(number));
  }
  const std::string instanceName = prop.getProperty("instance_name");
  comp->setProperties(prop);

  if (!ComponentRuntime::activateServant(*comp, m_orb.orb(), m_orb.poa())) {
    RTC_LOG(LogLevel::Error, "manager", "cannot activate the servant of " << instanceName);
    discard(*factory, comp);
    return nullptr;
  }
  ReturnCode_t ret = RTC_ERROR;
  try {
    ret = comp->initialize();
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Error, "manager", "initialising " << instanceName << " threw " << e._name());
  }
  if (ret != RTC_OK) {
    RTC_LOG(LogLevel::Error, "manager",
            "initialising " << instanceName << " failed: " << returnCodeName(ret));
    discard(*factory, comp);
    return nullptr;
  }

  m_registry.add(ComponentRecord{comp, id, typeName, number, {}, {}});
  m_names.bind(comp);
  RTC_LOG(LogLevel::Info, "manager", "component " << instanceName << " created");
  if (preactivated(m_config, instanceName)) {
    activateInOwnContext(*comp, instanceName);
  }
  return comp;
}

bool ComponentCreation::preactivated(const coil::Properties& config,
                                     const std::string& instanceName) {
  for (std::string entry : coil::split(config.getProperty(PreactivationKey), ",", true)) {
    // The ecosystem writes both "Tolvan0" and the naming form "Tolvan0.rtc".
    const std::string kind = ".rtc";
    if (entry.size() > kind.size() &&
        entry.compare(entry.size() - kind.size(), kind.size(), kind) == 0) {
      entry.resize(entry.size() - kind.size());
    }
    if (entry == instanceName) {
      return true;
    }
  }
  return false;
}

// Starts the component active, as if a tool had activated it at once; a refusal leaves it as
// it is, with a warning in the log.
void ComponentCreation::activateInOwnContext(RTObject_impl& comp, const std::string& instanceName) {
  ReturnCode_t ret = RTC_ERROR;
  try {
    ExecutionContextList_var owned = comp.get_owned_contexts();
    if (owned->length() > 0 && !CORBA::is_nil(owned[0])) {
      RTObject_var self = comp.getObjRef();
      ret = owned[0]->activate_component(self.in());
    }
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Warn, "manager", "activating " << instanceName << " threw " << e._name());
  }
  if (ret == RTC_OK) {
    RTC_LOG(LogLevel::Info, "manager", PreactivationKey << ": " << instanceName << " activated");
    return;
  }
  RTC_LOG(LogLevel::Warn, "manager",
          PreactivationKey << ": activating " << instanceName << " failed ("
                           << returnCodeName(ret) << "); it stays inactive");
}

// A component that failed on its way up: its servants go, then the factory destroys it.
void ComponentCreation::discard(const FactoryEntry& factory, RTObject_impl* comp) {
  ComponentRuntime::deactivateServants(*comp);
  factory.destroy(comp);
}

}  // namespace detail
}  // namespace RTC
