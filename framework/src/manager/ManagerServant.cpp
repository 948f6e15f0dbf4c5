// SPDX-License-Identifier: Apache-2.0
// The manager's remote operations.
#include "manager/ManagerServant.h"

#include "util/HostName.h"
#include "manager/PeerText.h"
#include "util/Logger.h"

#include <coil/stringutil.h>
#include <rtm/RTObject.h>
#include <rtm/detail/NVListUtil.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace RTC {
namespace detail {

namespace {

// Answers the manager's remote operations by translating between CORBA types and the registry, the
// configuration, the peer lists and the hooks. Null strings from a caller become empty ones before
// use, and returned lists are built in a _var and handed over with _retn, so an exception midway
// frees them. Module operations depend on m_hooks.modules, which may be null. A configuration
// change has to pass the list of settable keys and then a check of its value before it is stored,
// while the profile is layered from configuration, defaults and live facts, in that order.
SDOPackage::NVList toNVList(const coil::Properties& properties) {
  SDOPackage::NVList list;
  for (const std::string& key : properties.propertyNames()) {
    setString(list, key.c_str(), properties.getProperty(key).c_str());
  }
  return list;
}

// Keys the tools read even when their value is empty, as the profile must hold them all.
void addMissing(SDOPackage::NVList& list, const char* key, const std::string& value) {
  std::string have;
  if (!findString(list, key, have)) {
    setString(list, key, value.c_str());
  }
}

// Values the manager reports for keys it reads but the configuration may not hold.
constexpr const char* ProfileDefaults[][2] = {
    {"instance_name", "manager"},
    {"naming_formats", "%h.host_cxt/%n.mgr"},
    {"is_master", "NO"},
    {"corba_servant", "YES"},
    {"modules.load_path", "./"},
    {"modules.preload", ""},
    {"modules.init_func_suffix", "Init"},
    {"modules.init_func_prefix", ""},
    {"modules.abs_path_allowed", "YES"},
    {"modules.download_allowed", "NO"},
    {"components.precreate", ""},
};

// Just these four words pass; "on" or "1" is refused.
bool isBoolean(const std::string& value) {
  const std::string v = coil::normalize(value);
  return v == "yes" || v == "no" || v == "true" || v == "false";
}

// The refusal text for value of a remotely settable key, or empty when it is acceptable.
std::string checkValue(const std::string& key, const std::string& value) {
  if (key == "logger.log_level") {
    return parseLogLevel(value) ? "" : "not a log level";
  }
  if (key == "naming.update.interval") {
    char* end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    // strtod stops at the first character it cannot use. If it never moved there was no number,
    // and anything but blanks after the number is refused: "5 " passes, "5s" does not.
    const bool number = end != value.c_str() && coil::trim(end).empty();
    // strtod also reads "inf" and "nan", and neither passes. Both bounds are included, so 0.1 and
    // 86400 are accepted and 0.05 is not.
    return number && std::isfinite(seconds) && seconds >= 0.1 && seconds <= 86400.0
               ? ""
               : "not a number of seconds from 0.1 to 86400";
  }
  // Reached for naming.update.enable and naming.update.rebind. A new settable key that is not a
  // yes/no value needs its own branch above.
  return isBoolean(value) ? "" : "not YES or NO";
}

}  // namespace

ManagerServant::ManagerServant(SharedConfig& config, ComponentRegistry& registry,
                               ManagerPeers& peers, bool master, Hooks hooks)
    : m_config(config), m_registry(registry), m_peers(peers), m_master(master),
      m_hooks(std::move(hooks)) {}

// Compares whole keys, so other keys under naming.update are refused. A key added here also needs
// a matching rule in checkValue.
bool ManagerServant::remotelySettable(const std::string& key) {
  // Each is read afresh by the runtime and changes only how often it looks, or how much it
  // logs: nothing a peer could use to load code, open an address or lift a bound.
  return key == "logger.log_level" || key == "naming.update.enable" ||
         key == "naming.update.interval" || key == "naming.update.rebind";
}

RTC::ReturnCode_t ManagerServant::load_module(const char* pathname, const char* initfunc) {
  const std::string path = pathname != nullptr ? pathname : "";
  if (m_hooks.modules == nullptr) {
    RTC_LOG(LogLevel::Warn, "manager",
            "load_module '" << peerText(path) << "' refused: this manager loads no modules");
    return RTC::UNSUPPORTED;
  }
  // ModuleOrigin::Remote tells the loader that a peer asked for this module.
  return m_hooks.modules->load(path, initfunc != nullptr ? initfunc : "", ModuleOrigin::Remote);
}

RTC::ReturnCode_t ManagerServant::unload_module(const char* pathname) {
  if (m_hooks.modules == nullptr) {
    return RTC::UNSUPPORTED;
  }
  return m_hooks.modules->unload(pathname != nullptr ? pathname : "");
}

RTM::ModuleProfileList* ManagerServant::get_loadable_modules() {
  // Without a module loader the caller gets an empty list, since a CORBA operation may not return
  // a null sequence.
  RTM::ModuleProfileList_var list = new RTM::ModuleProfileList();
  if (m_hooks.modules != nullptr) {
    const std::vector<LoadableModule> modules = m_hooks.modules->loadable();
    // The length has to be set before the loop, because a sequence may be indexed only below its
    // length.
    list->length(static_cast<CORBA::ULong>(modules.size()));
    for (CORBA::ULong i = 0; i < list->length(); ++i) {
      setString(list[i].properties, "module_file_path", modules[i].moduleFilePath.c_str());
      setString(list[i].properties, "file_path", modules[i].filePath.c_str());
    }
  }
  return list._retn();
}

RTM::ModuleProfileList* ManagerServant::get_loaded_modules() {
  RTM::ModuleProfileList_var list = new RTM::ModuleProfileList();
  if (m_hooks.modules != nullptr) {
    const std::vector<LoadedModule> modules = m_hooks.modules->loaded();
    list->length(static_cast<CORBA::ULong>(modules.size()));
    for (CORBA::ULong i = 0; i < list->length(); ++i) {
      setString(list[i].properties, "file_path", modules[i].filePath.c_str());
      setString(list[i].properties, "init_func", modules[i].initFunc.c_str());
      std::string types;
      for (const std::string& id : modules[i].factories) {
        // Joins the factory ids with commas: A and B give "A,B". With no factories the key is
        // still set, to an empty string.
        types += (types.empty() ? "" : ",") + id;
      }
      setString(list[i].properties, "implementation_id", types.c_str());
    }
  }
  return list._retn();
}

RTM::ModuleProfileList* ManagerServant::get_factory_profiles() {
  const std::vector<coil::Properties> profiles = m_registry.factoryProfiles();
  RTM::ModuleProfileList_var list = new RTM::ModuleProfileList();
  list->length(static_cast<CORBA::ULong>(profiles.size()));
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    list[i].properties = toNVList(profiles[i]);
  }
  return list._retn();
}

RTC::RTObject_ptr ManagerServant::create_component(const char* module_name) {
  // Called without the null test that modules gets, so whoever fills the hooks must set
  // createComponent. When it returns null the peer receives a nil reference, not an exception.
  RTObject_impl* comp = m_hooks.createComponent(module_name != nullptr ? module_name : "");
  // The ORB releases a returned reference after sending the reply, hence the duplicate.
  return comp != nullptr ? RTC::RTObject::_duplicate(comp->getObjRef()) : RTC::RTObject::_nil();
}

RTC::ReturnCode_t ManagerServant::delete_component(const char* instance_name) {
  const std::string name = instance_name != nullptr ? instance_name : "";
  // The hold stays in scope until this function returns, so it spans the whole exit() call below.
  std::optional<ComponentHold> comp = m_registry.holdByName(name);
  if (!comp) {
    RTC_LOG(LogLevel::Warn, "manager",
            "delete_component '" << peerText(name) << "' refused: no such component");
    return RTC::BAD_PARAMETER;
  }
  RTC_LOG(LogLevel::Info, "manager", "delete_component " << name);
  // The same orderly stop as the component's own exit(): names, accepted samples, finalize.
  return (*comp)->exit();
}

RTC::RTCList* ManagerServant::get_components() {
  // The list is sized from this one set of holds, so the indexes match even if components come or
  // go meanwhile.
  const std::vector<ComponentHold> held = m_registry.holdAll();
  RTC::RTCList_var list = new RTC::RTCList();
  list->length(static_cast<CORBA::ULong>(held.size()));
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    list[i] = RTC::RTObject::_duplicate(held[i]->getObjRef());
  }
  return list._retn();
}

RTC::ComponentProfileList* ManagerServant::get_component_profiles() {
  const std::vector<ComponentHold> held = m_registry.holdAll();
  RTC::ComponentProfileList_var list = new RTC::ComponentProfileList();
  list->length(static_cast<CORBA::ULong>(held.size()));
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    RTC::ComponentProfile_var profile = held[i]->get_component_profile();
    // Assigning the structure copies it deeply; the _var then frees the profile the component
    // returned.
    list[i] = profile.in();
  }
  return list._retn();
}

RTM::ManagerProfile* ManagerServant::get_profile() {
  const coil::Properties config = m_config.snapshot();
  coil::Properties profile;
  // Keys are taken relative to the manager node, so manager.modules.load_path is reported as
  // modules.load_path.
  if (const coil::Properties* own = config.findNode("manager")) {
    for (const std::string& key : own->propertyNames()) {
      profile.setProperty(key, own->getProperty(key));
    }
  }
  for (const auto& [key, fallback] : ProfileDefaults) {
    // Fills in what the configuration leaves out or leaves empty. Empty defaults, such as the one
    // for modules.preload, are left to addMissing below.
    if (profile.getProperty(key).empty() && fallback[0] != '\0') {
      profile.setProperty(key, fallback);
    }
  }
  // Set after the configuration and the defaults so that facts win: if the configuration says
  // is_master NO but m_master is true, the profile says YES.
  profile.setProperty("name", config.getProperty("manager.name", "manager"));
  profile.setProperty("is_master", m_master ? "YES" : "NO");
  profile.setProperty("modules.download_allowed", "NO");  // nothing is ever downloaded
  profile.setProperty("pid", std::to_string(::getpid()));
  utsname os{};
  // If uname fails, these four os keys are not set here and the rest of the profile is still
  // returned.
  if (::uname(&os) == 0) {
    profile.setProperty("os.name", os.sysname);
    profile.setProperty("os.release", os.release);
    profile.setProperty("os.version", os.version);
    profile.setProperty("os.arch", os.machine);
  }
  profile.setProperty("os.hostname", shortHostName());
  RTM::ManagerProfile_var result = new RTM::ManagerProfile();
  result->properties = toNVList(profile);
  // Adds keys that are still absent, with their default even when it is empty. A key already in
  // the list keeps its value.
  for (const auto& [key, fallback] : ProfileDefaults) {
    addMissing(result->properties, key, fallback);
  }
  return result._retn();
}

RTM::NVList* ManagerServant::get_configuration() {
  // The whole configuration, unlike get_profile, which starts from the manager node. The caller
  // owns the new list.
  return new RTM::NVList(toNVList(m_config.snapshot()));
}

RTC::ReturnCode_t ManagerServant::set_configuration(const char* name, const char* value) {
  // Trimming lets a key with stray blanks match. A null name becomes empty and is refused as not
  // settable.
  const std::string key = coil::trim(name != nullptr ? name : "");
  const std::string text = coil::trim(value != nullptr ? value : "");
  if (!remotelySettable(key)) {
    RTC_LOG(LogLevel::Warn, "manager",
            "set_configuration '" << peerText(key) << "' refused: a peer may set only "
                                  << "logger.log_level and naming.update.*");
    return RTC::BAD_PARAMETER;
  }
  const std::string problem = checkValue(key, text);
  if (!problem.empty()) {
    // By now key is one of the four settable names and is logged as it stands; the refused value
    // is still arbitrary text, so it goes through peerText.
    RTC_LOG(LogLevel::Warn, "manager",
            "set_configuration " << key << " '" << peerText(text) << "' refused: " << problem);
    return RTC::BAD_PARAMETER;
  }
  if (key == "logger.log_level") {
    // The dereference relies on checkValue having refused any text that parseLogLevel cannot
    // parse. The logger has to be told directly, as storing the key below does not change its
    // level here.
    Logger::instance().setLevel(*parseLogLevel(text));
  }
  m_config.set(key, text);
  RTC_LOG(LogLevel::Info, "manager", "set_configuration " << key << ": " << text);
  return RTC::RTC_OK;
}

CORBA::Boolean ManagerServant::is_master() {
  return m_master;
}

RTM::ManagerList* ManagerServant::get_master_managers() {
  return m_peers.masters();
}

RTC::ReturnCode_t ManagerServant::add_master_manager(RTM::Manager_ptr mgr) {
  return m_peers.addMaster(mgr);
}

RTC::ReturnCode_t ManagerServant::remove_master_manager(RTM::Manager_ptr mgr) {
  return m_peers.removeMaster(mgr);
}

// Another manager's leadsBackHere makes this call when it checks this one as a slave candidate.
RTM::ManagerList* ManagerServant::get_slave_managers() {
  return m_peers.slaves();
}

// The remote end of registerWithMaster. Before replying, addSlave asks the new slave for its own
// slaves, so a registering process must be able to serve requests while it waits for this answer.
RTC::ReturnCode_t ManagerServant::add_slave_manager(RTM::Manager_ptr mgr) {
  return m_peers.addSlave(mgr);
}

// The remote end of unregisterFromMaster, which ignores the code returned here; a slave no longer
// listed gives BAD_PARAMETER.
RTC::ReturnCode_t ManagerServant::remove_slave_manager(RTM::Manager_ptr mgr) {
  return m_peers.removeSlave(mgr);
}

RTC::ReturnCode_t ManagerServant::fork() {
  return RTC::UNSUPPORTED;
}

RTC::ReturnCode_t ManagerServant::shutdown() {
  RTC_LOG(LogLevel::Info, "manager", "shutdown requested by a peer");
  m_hooks.stopProcess();
  // RTC_OK means the stop was asked for; nothing here checks that it has finished.
  return RTC::RTC_OK;
}

RTC::ReturnCode_t ManagerServant::restart() {
  return RTC::UNSUPPORTED;
}

CORBA::Object_ptr ManagerServant::get_service(const char*) {
  // Every name gets a nil reference, so callers must test for nil.
  return CORBA::Object::_nil();
}

}  // namespace detail
}  // namespace RTC
