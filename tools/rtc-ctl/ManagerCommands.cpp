// SPDX-License-Identifier: Apache-2.0
// rtc-ctl's manager commands: managers in list, show on a manager, create and delete.
#include "Commands.h"

#include "ComponentState.h"
#include "ExitStatus.h"
#include "JsonWriter.h"

#include <rtm/CorbaNaming.h>
#include <rtm/ReturnCodeName.h>

#include "naming/NamingFormat.h"

#include <Manager.hh>

#include <algorithm>
#include <cstdlib>

namespace tolvan::tools {

namespace {

// Asks live managers over CORBA for their data and presents it as text or JSON, and has them
// create or delete components. viewOf() first collects a manager, its components' states and its
// slaves into a ManagerView tree; writeText() and writeJson() then print that tree without further
// remote calls. listManagers() and writeManagers() handle the managers found on a name server,
// while show, create and delete turn a typed target into a reference with resolveManager(). Those
// three run their bodies inside guardedCall() and return an exit status.
constexpr const char* Program = "rtc-ctl";
// How deep list follows slaves of slaves; the managers refuse cycles, this bounds the rest.
constexpr int SlaveDepth = 4;
// Slaves shown under one manager at most (a manager keeps at most 64).
constexpr CORBA::ULong MaxSlavesShown = 64;

// The first entry of that name that holds a string wins; one of another type is passed over and
// the search goes on. The result is empty when none fits, so callers cannot tell a missing
// property from an empty one.
std::string stringOf(const SDOPackage::NVList& list, const std::string& name) {
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const char* value = nullptr;
    if (name == list[i].name.in() && (list[i].value >>= value)) {
      return value;
    }
  }
  return {};
}

// A component's naming path from one of its process's naming formats, expanded as the runtime
// expands it there, from the component's profile and the manager's.
std::string expandFormat(const std::string& format, const RTC::ComponentProfile& profile,
                         const SDOPackage::NVList& managerProfile) {
  coil::Properties fields;
  fields.setProperty("instance_name", profile.instance_name.in());
  fields.setProperty("type_name", profile.type_name.in());
  fields.setProperty("version", profile.version.in());
  fields.setProperty("vendor", profile.vendor.in());
  fields.setProperty("category", profile.category.in());
  const RTC::detail::NamingInfo info{stringOf(managerProfile, "os.hostname"),
                                     stringOf(managerProfile, "name"),
                                     std::atol(stringOf(managerProfile, "pid").c_str())};
  return RTC::detail::expandNamingFormat(format, fields, info);
}

/// One manager as list and show present it.
struct ManagerView {
  std::string name;
  std::string pid;
  bool master = false;
  std::string error;  // set when it could not be asked
  std::vector<std::pair<std::string, std::string>> components;  // instance name, state
  std::vector<ManagerView> slaves;
};

// Fills the view step by step and keeps what it has when a call fails: a manager that answers
// get_profile but fails on get_slave_managers still shows its name and components, with error set.
// No CORBA exception leaves, so a dead slave marks its own view and its siblings are still asked.
// seen is shared by the whole recursion and must already hold the manager passed in, or a slave
// list that refers back to it would show it again.
ManagerView viewOf(RTM::Manager_ptr manager, int depth,
                   std::vector<RTM::Manager_var>& seen) {
  ManagerView view;
  try {
    RTM::ManagerProfile_var profile = manager->get_profile();
    view.name = stringOf(profile->properties, "name");
    view.pid = stringOf(profile->properties, "pid");
    view.master = manager->is_master();
    RTC::RTCList_var components = manager->get_components();
    for (CORBA::ULong i = 0; i < components->length(); ++i) {
      std::string name = "?";
      // Caught for each component, so one that does not answer gets a "? (...)" name and the rest
      // are still read.
      try {
        RTC::ComponentProfile_var cp = components[i]->get_component_profile();
        name = cp->instance_name.in();
      } catch (const CORBA::SystemException& e) {
        name = "? (" + exceptionName(e) + ")";
      }
      view.components.emplace_back(name, readComponentState(components[i]).name);
    }
    // The first manager has depth 0, so slaves appear at depths 1 to 4; one at depth 4 is returned
    // with its components, but its own slaves are not requested.
    if (depth >= SlaveDepth) {
      return view;
    }
    RTM::ManagerList_var slaves = manager->get_slave_managers();
    for (CORBA::ULong i = 0; i < slaves->length() && i < MaxSlavesShown; ++i) {
      RTM::Manager_ptr slave = slaves[i].in();
      if (CORBA::is_nil(slave) ||
          std::any_of(seen.begin(), seen.end(),
                      [slave](const RTM::Manager_var& m) { return m->_is_equivalent(slave); })) {
        continue;  // a manager listed twice is shown once
      }
      // The list owns slave and releases it when this call ends, while seen lives on in the
      // callers, so seen needs a reference of its own. It is recorded before the recursion, so
      // that a cycle back to it stops there.
      seen.emplace_back(RTM::Manager::_duplicate(slave));
      view.slaves.push_back(viewOf(slave, depth + 1, seen));
    }
  } catch (const CORBA::Exception& e) {
    view.error = exceptionName(e);
  }
  return view;
}

// Prints what view contains but not a heading for view itself: the caller has written that, and
// the loop below writes one for each slave before descending. Each level adds two spaces, so from
// an indent of two a slave's components stand four in.
void writeText(const ManagerView& view, const std::string& indent, std::ostream& out) {
  for (const auto& [name, state] : view.components) {
    out << indent << name << "  " << state << '\n';
  }
  for (const ManagerView& slave : view.slaves) {
    out << indent << "slave manager";
    // One that did not answer get_profile has no name or process to show.
    if (!slave.name.empty() || !slave.pid.empty()) {
      out << ' ' << slave.name << " (process " << slave.pid << ")";
    }
    if (!slave.error.empty()) {
      out << ": does not answer (" << slave.error << ")";
    }
    out << '\n';
    writeText(slave, indent + "  ", out);
  }
}

// Appends one complete object, so the caller must be where a value may come: after key() or inside
// an array. components and slaves are written even when nothing could be read, as empty arrays.
void writeJson(const ManagerView& view, JsonWriter& json) {
  json.beginObject();
  json.key("name").string(view.name);
  json.key("pid").string(view.pid);
  json.key("master").boolean(view.master);
  if (!view.error.empty()) {
    json.key("error").string(view.error);
  }
  json.key("components").beginArray();
  for (const auto& [name, state] : view.components) {
    json.beginObject().key("instance_name").string(name).key("state").string(state).endObject();
  }
  json.endArray();
  json.key("slaves").beginArray();
  for (const ManagerView& slave : view.slaves) {
    writeJson(slave, json);
  }
  json.endArray().endObject();
}

}  // namespace

std::vector<Commands::ListedManager> Commands::listManagers(const std::string& server) {
  std::vector<ListedManager> managers;
  std::vector<RTC::CorbaNaming::Binding> bindings;
  try {
    bindings = m_resolver.naming(server).listRecursive("");
  } catch (const std::exception&) {
    return managers;  // the component listing has said why already
  } catch (const CORBA::Exception&) {
    return managers;
  }
  for (const auto& binding : bindings) {
    if (binding.isContext || binding.kind != "mgr") {
      continue;
    }
    managers.push_back({binding.path, binding.object});
  }
  std::sort(managers.begin(), managers.end(),
            [](const ListedManager& a, const ListedManager& b) { return a.path < b.path; });
  return managers;
}

void Commands::writeManagers(const std::vector<ListedManager>& managers,
                             const std::string& server, JsonWriter* json) {
  if (json != nullptr) {
    json->key("managers").beginArray();
  }
  for (const ListedManager& listed : managers) {
    // An unchecked narrow makes no remote call, so a dead manager reaches viewOf() and becomes an
    // error in its view; a checked one could throw here and end the listing of the rest.
    RTM::Manager_var manager = RTM::Manager::_unchecked_narrow(listed.object.in());
    // Started afresh for each listed manager: one that is both bound by name and another's slave
    // is shown in both places, and only repeats within one tree are dropped.
    std::vector<RTM::Manager_var> seen;
    seen.emplace_back(RTM::Manager::_duplicate(manager.in()));
    const ManagerView view = viewOf(manager, 0, seen);
    const std::string target = nameServerWithPort(server) + "/" + listed.path;
    if (json != nullptr) {
      json->beginObject().key("path").string(listed.path).key("target").string(target);
      json->key("manager");
      writeJson(view, *json);
      json->endObject();
      continue;
    }
    m_out << target << "  manager" << (view.master ? " (master)" : "");
    if (!view.error.empty()) {
      m_out << ": does not answer (" << view.error << ")";
    }
    m_out << '\n';
    writeText(view, "  ", m_out);
  }
  if (json != nullptr) {
    json->endArray();
  }
}

RTM::Manager_ptr Commands::resolveManager(const std::string& target) {
  const TargetAddress address = parseTarget(target);
  CORBA::Object_var object;
  if (address.isUrl()) {
    try {
      object = m_orb->string_to_object(address.url.c_str());
    } catch (const CORBA::Exception& e) {
      throw TargetError("'" + address.describe() + "' is not a usable object reference (" +
                        exceptionName(e) + ")");
    }
  } else {
    const std::vector<std::string> servers = address.nameServer.empty()
                                                 ? m_resolver.nameServers()
                                                 : std::vector<std::string>{address.nameServer};
    // Collects a reason from each server that failed, joined with "; ". It is used only if no
    // server gave an object: a miss on the first and a hit on the second report nothing.
    std::string failures;
    for (const std::string& server : servers) {
      try {
        object = m_resolver.naming(server).resolve(address.path.c_str());
        break;
      } catch (const TargetError& e) {
        failures += std::string(failures.empty() ? "" : "; ") + e.what();
      } catch (const CORBA::UserException&) {
        failures += std::string(failures.empty() ? "" : "; ") + address.path +
                    " is not bound on name server " + server;
      }
    }
    if (CORBA::is_nil(object)) {
      throw TargetError(failures.empty() ? "no name server to look up '" + address.path + "'"
                                         : failures);
    }
  }
  // Asked of the plain reference (a manager's proxy would say yes itself), so that what is no
  // manager fails here, by its name.
  try {
    if (!object->_is_a("IDL:RTM/Manager:1.0")) {
      throw TargetError(address.describe() + " is not a manager");
    }
  } catch (const CORBA::SystemException& e) {
    throw TargetError(address.describe() + " does not answer (" + exceptionName(e) + ")");
  }
  return RTM::Manager::_narrow(object.in());
}

bool Commands::namesManager(const std::string& target) {
  try {
    const TargetAddress address = parseTarget(target);
    if (!address.isUrl()) {
      // Decided by the suffix alone, without a remote call. The path must be longer than the
      // suffix: a.mgr has five characters against four and is compared from position 1, while a
      // bare .mgr does not count.
      const std::string kind = ".mgr";
      return address.path.size() > kind.size() &&
             address.path.compare(address.path.size() - kind.size(), kind.size(), kind) == 0;
    }
    CORBA::Object_var object = m_orb->string_to_object(address.url.c_str());
    return object->_is_a("IDL:RTM/Manager:1.0");
  } catch (const std::exception&) {
    return false;  // show itself says what is wrong with the target
  } catch (const CORBA::Exception&) {
    return false;
  }
}

int Commands::showManager(const std::string& target) {
  return guardedCall("show " + target, [&] {
    // The calls made directly here all come before the first output, so a manager that fails on
    // one of them leaves no half-written report.
    RTM::Manager_var manager = resolveManager(target);
    RTM::ManagerProfile_var profile = manager->get_profile();
    RTM::ModuleProfileList_var factories = manager->get_factory_profiles();
    RTM::ModuleProfileList_var modules = manager->get_loaded_modules();
    RTM::ManagerList_var masters = manager->get_master_managers();
    std::vector<RTM::Manager_var> seen;
    seen.emplace_back(RTM::Manager::_duplicate(manager.in()));
    const ManagerView view = viewOf(manager, 0, seen);
    if (m_json) {
      JsonWriter json(m_out);
      json.beginObject().key("target").string(target).key("profile").beginObject();
      // Each name is looked up again through stringOf(), so a property that is not a string
      // appears with an empty value instead of being left out, and a repeated name repeats the
      // first string held under it.
      for (CORBA::ULong i = 0; i < profile->properties.length(); ++i) {
        json.key(profile->properties[i].name.in())
            .string(stringOf(profile->properties, profile->properties[i].name.in()));
      }
      json.endObject().key("factories").beginArray();
      for (CORBA::ULong i = 0; i < factories->length(); ++i) {
        json.string(stringOf(factories[i].properties, "implementation_id"));
      }
      json.endArray();
      json.key("loaded_modules").integer(modules->length());
      json.key("masters").integer(masters->length());
      json.key("manager");
      writeJson(view, json);
      json.endObject();
      return ExitOk;
    }
    m_out << view.name << (view.master ? " (master)" : "") << '\n';
    m_out << "  target:    " << target << '\n';
    m_out << "  profile:\n";
    for (CORBA::ULong i = 0; i < profile->properties.length(); ++i) {
      const char* name = profile->properties[i].name.in();
      m_out << "    " << name << ": " << stringOf(profile->properties, name) << '\n';
    }
    m_out << "  factories:";
    for (CORBA::ULong i = 0; i < factories->length(); ++i) {
      m_out << ' ' << stringOf(factories[i].properties, "implementation_id");
    }
    m_out << (factories->length() == 0 ? " none\n" : "\n");
    m_out << "  loaded modules: " << modules->length() << '\n';
    // slaves counts the direct slaves in the view, after nil and repeated ones were dropped and
    // the limit applied; masters is the plain length of the manager's list.
    m_out << "  masters: " << masters->length() << ", slaves: " << view.slaves.size() << '\n';
    m_out << "  components:" << (view.components.empty() ? " none" : "") << '\n';
    writeText(view, "    ", m_out);
    return ExitOk;
  });
}

int Commands::createComponent(const std::string& target, const std::string& type) {
  return guardedCall("create " + type + " in " + target, [&] {
    RTM::Manager_var manager = resolveManager(target);
    RTC::RTObject_var component = manager->create_component(type.c_str());
    if (CORBA::is_nil(component)) {
      return fail(ExitFailed, target + " refused to create '" + type +
                                  "' (an unknown type, a name in use or not usable, a setting "
                                  "it does not take, or a bound reached: its log says which)");
    }
    // The component exists from here on; the remaining steps only work out the name to print.
    RTC::ComponentProfile_var profile = component->get_component_profile();
    RTM::ManagerProfile_var managerProfile = manager->get_profile();
    RTM::NVList_var config = manager->get_configuration();
    // The new component's path as its process names it, checked on the name servers.
    std::string found;
    // Each format is expanded to a path, and each path is looked up on the configured servers
    // until one matches. With two formats and two servers that is at most four lookups.
    for (const std::string& format : RTC::detail::splitNamingFormats(stringOf(config.in(), "naming.formats"))) {
      const std::string path = expandFormat(format, profile.in(), managerProfile->properties);
      for (const std::string& server : m_resolver.nameServers()) {
        // A lookup that fails counts as not found: the component has been created, and a missing
        // binding must not turn that into a failure.
        try {
          CORBA::Object_var bound = m_resolver.naming(server).resolve(path.c_str());
          // Equivalence is required because the path may be bound to a different object, such as
          // an entry of the same name from another process, which must not be printed as the new
          // component.
          if (!CORBA::is_nil(bound) && bound->_is_equivalent(component.in())) {
            found = nameServerWithPort(server) + "/" + path;
            break;
          }
        } catch (const std::exception&) {
        } catch (const CORBA::Exception&) {
        }
      }
      if (!found.empty()) {
        break;
      }
    }
    if (m_json) {
      JsonWriter json(m_out);
      json.beginObject().key("instance_name").string(profile->instance_name.in());
      json.key("target");
      if (found.empty()) {
        json.null();
      } else {
        json.string(found);
      }
      json.endObject();
    } else if (!found.empty()) {
      m_out << found << '\n';
    } else {
      m_out << profile->instance_name.in() << '\n';
    }
    // The status stays ExitOk because the creation succeeded; m_out has already received the bare
    // instance name, or a null target in JSON.
    if (found.empty()) {
      m_err << Program << ": " << profile->instance_name.in()
            << " was created but is bound on none of the name servers asked\n";
    }
    return ExitOk;
  });
}

int Commands::deleteComponent(const std::string& target, const std::string& instance) {
  return guardedCall("delete " + instance + " in " + target, [&] {
    RTM::Manager_var manager = resolveManager(target);
    const RTC::ReturnCode_t code = manager->delete_component(instance.c_str());
    // Tested before the general case so that an unknown instance gets ExitUsage, the status for
    // things not found, and not ExitFailed with a return code.
    if (code == RTC::BAD_PARAMETER) {
      return fail(ExitUsage, target + " has no component '" + instance + "'");
    }
    if (code != RTC::RTC_OK) {
      return fail(ExitFailed, "delete " + instance + " in " + target + " refused (" +
                                  RTC::returnCodeName(code) + ")");
    }
    if (m_json) {
      JsonWriter json(m_out);
      json.beginObject().key("deleted").string(instance).endObject();
    } else {
      m_out << "deleted " << instance << '\n';
    }
    return ExitOk;
  });
}

}  // namespace tolvan::tools
