// SPDX-License-Identifier: Apache-2.0
// Making a component from its factory.
#include "manager/ComponentCreation.h"

#include "execution/ExecutionContextFactory.h"
#include "execution/ExecutionRate.h"
#include "manager/PeerText.h"
#include "util/Logger.h"

#include <coil/stringutil.h>
#include <rtm/RTObject.h>
#include <rtm/ReturnCodeName.h>
#include <rtm/detail/RuntimeAccess.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <optional>

namespace RTC {
namespace detail {

namespace {
// Instance names (or "name.rtc") to activate as soon as they are created.
constexpr const char* PreactivationKey = "manager.components.preactivation";
}  // namespace

// Turns a creation string into a live component in one sequence: parse, check, make, configure,
// activate and initialise, register, bind names, and perhaps activate. create() holds m_mutex
// through all of it, which keeps the chosen number and the counted limits valid until the
// component is in the registry. The checks come before the factory runs, so a refusal has nothing
// to undo; a failure in bringUp() goes through discard(). Once registered, a component stays, even
// when its preactivation fails.
std::pair<std::string, coil::Properties> parseComponentArgs(const std::string& args,
                                                            std::vector<std::string>* malformed) {
  coil::Properties extra;
  const std::size_t query = args.find('?');
  // Without a '?', query is npos and substr(0, npos) yields the whole text, so a bare type name
  // needs no case of its own.
  const std::string id = coil::trim(args.substr(0, query));
  if (query != std::string::npos) {
    for (const std::string& pair : coil::split(args.substr(query + 1), "&", true)) {
      // Only the first '=' separates, so a value may hold more of them: "Type?a=b=c&d" gives the
      // id "Type", the setting a with value "b=c", and "d" in malformed.
      const std::size_t eq = pair.find('=');
      if (eq != std::string::npos) {
        extra.setProperty(coil::trim(pair.substr(0, eq)), coil::trim(pair.substr(eq + 1)));
      } else if (malformed != nullptr) {
        malformed->push_back(pair);
      }
    }
  }
  return {id, extra};
}

bool usableInstanceName(const std::string& text) {
  constexpr std::size_t Longest = 255;
  if (text.empty() || text.size() > Longest) {
    return false;
  }
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Where plain char is signed, bytes from 0x80 up are negative and would count as below 0x20.
    // The cast keeps them in range, so UTF-8 names pass.
    const unsigned char u = static_cast<unsigned char>(c);
    return c == '.' || c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f;
  });
}

namespace {

// The factory's new component, or null (said in the log) when it threw or made none.
RTObject_impl* makeComponent(const FactoryEntry& factory, Manager& owner, const std::string& id) {
  try {
    RTObject_impl* comp = factory.create(&owner);
    if (comp == nullptr) {
      RTC_LOG(LogLevel::Error, "manager", "the factory of '" << id << "' returned nothing");
    }
    return comp;
  } catch (const std::exception& e) {
    RTC_LOG(LogLevel::Error, "manager", "creating '" << id << "' threw: " << e.what());
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Error, "manager", "creating '" << id << "' threw: " << e._name());
  }
  return nullptr;
}

// The instance settings a peer may give: the name and its own context's kind and rate.
constexpr const char* PeerSettableKeys[] = {
    "instance_name",
    "exec_cxt.periodic.type",
    "exec_cxt.periodic.rate",
};

}  // namespace

ComponentCreation::ComponentCreation(Manager& owner, ComponentRegistry& registry,
                                     ComponentNames& names, OrbRuntime& orb,
                                     const SharedConfig& config)
    : m_owner(owner), m_registry(registry), m_names(names), m_orb(orb), m_config(config) {}

// Why the component may not be made, or empty; checked under the creation lock.
std::string ComponentCreation::refusal(const coil::Properties& extra,
                                       const std::vector<std::string>& malformed,
                                       CreationOrigin origin) const {
  // Only a peer's settings are held to the list and checked for form. The program's own pass
  // through here unchecked, apart from instance_name and the component limit below.
  if (origin == CreationOrigin::Peer) {
    if (!malformed.empty()) {
      return "setting '" + peerText(malformed.front()) + "' is not key=value";
    }
    for (const std::string& key : extra.propertyNames()) {
      if (std::find(std::begin(PeerSettableKeys), std::end(PeerSettableKeys), key) ==
          std::end(PeerSettableKeys)) {
        return "setting '" + peerText(key) +
               "' may not be given (instance_name, exec_cxt.periodic.type and "
               "exec_cxt.periodic.rate may)";
      }
    }
    const std::string rate = extra.getProperty("exec_cxt.periodic.rate");
    // findNode() separates a setting that was given from one left out, which getProperty() alone
    // would not show for an empty value. So "exec_cxt.periodic.rate=" is put to the parser, while
    // a missing rate is left to the profile or the configuration.
    if (extra.findNode("exec_cxt.periodic.rate") != nullptr && !parseExecutionRate(rate)) {
      return "exec_cxt.periodic.rate '" + peerText(rate) + "' is not a rate";
    }
    const std::string type = extra.getProperty("exec_cxt.periodic.type");
    const std::vector<ExecutionContextKind>& kinds = executionContextKinds();
    if (extra.findNode("exec_cxt.periodic.type") != nullptr &&
        std::none_of(kinds.begin(), kinds.end(),
                     [&type](const ExecutionContextKind& kind) { return kind.name == type; })) {
      return "exec_cxt.periodic.type '" + peerText(type) + "' is no kind of execution context";
    }
  }
  // Applies to the program as well as to peers, because the name becomes part of a naming path and
  // has to be unique in the registry. Once it passes usableInstanceName() it holds no control
  // bytes, and the "in use" message can print it as it is.
  if (extra.findNode("instance_name") != nullptr) {
    const std::string name = extra.getProperty("instance_name");
    if (!usableInstanceName(name)) {
      return "instance_name '" + peerText(name) + "' cannot be a name (empty, longer than 255 "
             "bytes, or with '.', '/', '\\', ':' or a control character)";
    }
    if (m_registry.hasInstanceName(name)) {
      return "instance_name '" + name + "' is in use";
    }
  }
  // Read at each creation, so a changed limit counts from the next one. Zero, a negative number or
  // text that does not start with a number switches the limit off. With the default 64, the 64th
  // component is still made (63 are registered then) and the 65th is refused.
  const std::string limitText = m_config.get("manager.max_components", "64");
  const long limit = std::strtol(limitText.c_str(), nullptr, 10);
  if (limit > 0 && m_registry.size() >= static_cast<std::size_t>(limit)) {
    return "manager.max_components " + std::to_string(limit) + " reached";
  }
  return {};
}

RTObject_impl* ComponentCreation::create(const std::string& args, CreationOrigin origin) {
  std::vector<std::string> malformed;
  auto [id, extra] = parseComponentArgs(args, &malformed);
  // Holds the instance numbering steady from choosing a number to registering the name.
  std::lock_guard<std::mutex> creating(m_mutex);
  // Tested under the lock: once close() has returned, no creation is under way and later ones stop
  // here.
  if (m_closed) {
    RTC_LOG(LogLevel::Error, "manager", "cannot create '" << peerText(id) << "': stopping");
    return nullptr;
  }
  std::optional<FactoryEntry> factory = m_registry.findFactory(id);
  if (!factory) {
    RTC_LOG(LogLevel::Error, "manager",
            "cannot create '" << peerText(id) << "': no such component type");
    return nullptr;
  }
  const std::string refused = refusal(extra, malformed, origin);
  if (!refused.empty()) {
    RTC_LOG(LogLevel::Error, "manager", "cannot create '" << id << "': " << refused);
    return nullptr;
  }
  // Zero or less means no limit for this type. The count is taken by the requested id, the same id
  // the record is registered under below.
  const long maxInstances = factory->maxInstances();
  if (maxInstances > 0 && m_registry.countOf(id) >= static_cast<std::size_t>(maxInstances)) {
    RTC_LOG(LogLevel::Error, "manager",
            "cannot create '" << id << "': max_instance " << maxInstances << " reached");
    return nullptr;
  }

  RTObject_impl* comp = makeComponent(*factory, m_owner, id);
  if (comp == nullptr) {
    return nullptr;
  }
  std::string typeName;
  int number = -1;
  // Nothing reserves the number: if bringUp() fails, no record is added and the next creation can
  // choose the same one. That is sound only while m_mutex is held from here to add().
  const coil::Properties prop = propertiesFor(*factory, extra, id, typeName, number);
  const std::string instanceName = prop.getProperty("instance_name");
  // The properties go in before bringUp(), so that initialize() finds the instance name and the
  // context settings in place.
  comp->setProperties(prop);
  if (!bringUp(*factory, comp, instanceName)) {
    return nullptr;
  }
  // The record has to exist before the names are bound, since ComponentNames::bind() files the
  // paths and names it made in the registry under this component.
  m_registry.add(ComponentRecord{comp, id, typeName, number, {}, {}});
  m_names.bind(comp);
  RTC_LOG(LogLevel::Info, "manager", "component " << instanceName << " created");
  if (preactivated(m_config.get(PreactivationKey), instanceName)) {
    activateInOwnContext(*comp, instanceName);
  }
  return comp;
}

coil::Properties ComponentCreation::propertiesFor(const FactoryEntry& factory,
                                                  const coil::Properties& extra,
                                                  const std::string& id, std::string& typeName,
                                                  int& number) {
  // Three layers, the later ones stronger: the factory's profile, the configuration where the
  // profile leaves a context setting empty, then the caller's settings. With no rate in the
  // profile, 1000 in the configuration and 500 from the caller, the component gets 500.
  coil::Properties prop = factory.profile;
  for (const char* key : {"exec_cxt.periodic.type", "exec_cxt.periodic.rate",
                          "exec_cxt.periodic.wake_on_arrival"}) {
    if (prop.getProperty(key).empty()) {
      prop.setProperty(key, m_config.get(key));
    }
  }
  prop << extra;
  typeName = prop.getProperty("type_name");
  if (typeName.empty()) {
    typeName = id;
  }
  // A component named by its caller takes no number, so the next one still gets the lowest.
  const bool ownName = !extra.getProperty("instance_name").empty();
  // Numbers are counted per type_name, which the profile may set differently from the id. If 0 and
  // 2 are taken for Tolvan, the number is 1 and the name "Tolvan1". The -1 tells the registry that
  // no number is used.
  number = ownName ? -1 : m_registry.lowestFreeNumber(typeName);
  if (!ownName) {
    prop.setProperty("instance_name", typeName + std::to_string(number));
  }
  return prop;
}

bool ComponentCreation::bringUp(const FactoryEntry& factory, RTObject_impl* comp,
                                const std::string& instanceName) {
  // The servant is active before initialize() runs, so every failure from here on has to take it
  // down again, which discard() does.
  if (!ComponentAccess::activateServant(*comp, m_orb.orb(), m_orb.poa())) {
    RTC_LOG(LogLevel::Error, "manager", "cannot activate the servant of " << instanceName);
    discard(factory, comp);
    return false;
  }
  // Starting from RTC_ERROR sends a thrown CORBA exception down the same path as a bad return
  // code: logged, discarded, false.
  ReturnCode_t ret = RTC_ERROR;
  try {
    ret = comp->initialize();
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Error, "manager", "initialising " << instanceName << " threw " << e._name());
  }
  if (ret != RTC_OK) {
    RTC_LOG(LogLevel::Error, "manager",
            "initialising " << instanceName << " failed: " << returnCodeName(ret));
    discard(factory, comp);
    return false;
  }
  return true;
}

bool ComponentCreation::preactivated(const std::string& list, const std::string& instanceName) {
  for (std::string entry : coil::split(list, ",", true)) {
    // The ecosystem writes both "Tolvan0" and the naming form "Tolvan0.rtc".
    const std::string kind = ".rtc";
    // The size test leaves a bare ".rtc" as it is instead of cutting it to an empty name.
    // "Tolvan0.rtc" has 11 characters, loses 4 and matches the instance "Tolvan0".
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
  // Stays RTC_ERROR when the component owns no context or its first one is nil, so that case ends
  // in the warning below too.
  ReturnCode_t ret = RTC_ERROR;
  try {
    ExecutionContextList_var owned = comp.get_owned_contexts();
    if (owned->length() > 0 && !CORBA::is_nil(owned[0])) {
      // getObjRef() does not duplicate: the _var must own a reference of its own.
      RTObject_var self = RTObject::_duplicate(comp.getObjRef());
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

void ComponentCreation::close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_closed = true;
}

// A component that failed on its way up: its servants go, then the factory destroys it.
void ComponentCreation::discard(const FactoryEntry& factory, RTObject_impl* comp) {
  // The servants are taken down while comp still exists; after destroy() the pointer must not be
  // used.
  ComponentAccess::deactivateServants(*comp);
  factory.destroy(comp);
}

}  // namespace detail
}  // namespace RTC
