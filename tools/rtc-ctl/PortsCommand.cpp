// SPDX-License-Identifier: Apache-2.0
// rtc-ctl ports: every port on the name servers with its component, direction, data type and
// connection count, as people list topics with their types.
#include "Commands.h"

#include "BoundedParallel.h"
#include "ExitStatus.h"
#include "JsonWriter.h"
#include "NameValues.h"

#include <algorithm>
#include <ostream>

namespace tolvan::tools {

namespace {

// Collects the ports of the components bound on the name servers and prints them together at the
// end. ports() goes through the servers in turn, makes a ComponentPorts entry for each binding of
// kind rtc and has readPorts() fill one server's entries in parallel. An entry can carry rows and
// an error, so a component that does not answer does not end the command. The two writers work
// only from what was collected: JSON on m_out, or a table there with the complaints on m_err.
constexpr const char* Program = "rtc-ctl";
constexpr std::size_t PortsInFlight = 64;

struct PortRow {
  std::string target;  // the component's TARGET, as list prints it
  std::string port;    // the port's name without the instance prefix
  std::string direction;
  std::string dataType;
  long connections = 0;
};

struct ComponentPorts {
  std::string target;
  std::string error;  // why its ports could not be read
  std::vector<PortRow> rows;
};

std::string directionOf(const std::string& portType) {
  if (portType == "DataInPort") {
    return "in";
  }
  if (portType == "DataOutPort") {
    return "out";
  }
  return portType.empty() ? "?" : portType;
}

// Writes only to the entry it is given, which lets calls for different components run at the same
// time. If a call fails midway the rows read so far stay and error is set, so one component can
// appear both with ports and as unreadable.
void readPorts(CORBA::Object_ptr object, ComponentPorts& component) {
  try {
    RTC::RTObject_var rtc = RTC::RTObject::_narrow(object);
    if (CORBA::is_nil(rtc)) {
      component.error = "not a component";
      return;
    }
    RTC::ComponentProfile_var profile = rtc->get_component_profile();
    const std::string prefix = std::string(profile->instance_name.in()) + ".";
    RTC::PortServiceList_var ports = rtc->get_ports();
    for (CORBA::ULong i = 0; i < ports->length(); ++i) {
      if (CORBA::is_nil(ports[i])) {
        continue;
      }
      RTC::PortProfile_var port = ports[i]->get_port_profile();
      PortRow row;
      row.target = component.target;
      row.port = port->name.in();
      // Port sensor0.out of instance sensor0 is shown as out; a name without the instance prefix
      // stays whole.
      if (row.port.compare(0, prefix.size(), prefix) == 0) {
        row.port = row.port.substr(prefix.size());
      }
      row.direction = directionOf(findString(port->properties, "port.port_type").value_or(""));
      row.dataType = findString(port->properties, "dataport.data_type").value_or("");
      row.connections = static_cast<long>(port->connector_profiles.length());
      component.rows.push_back(std::move(row));
    }
  } catch (const CORBA::Exception& e) {
    component.error = exceptionName(e);
  }
}

void writePortsJson(std::ostream& out, const std::vector<ComponentPorts>& components) {
  JsonWriter json(out);
  json.beginObject().key("ports").beginArray();
  for (const auto& component : components) {
    for (const auto& row : component.rows) {
      json.beginObject();
      json.key("component").string(row.target);
      json.key("port").string(row.port);
      json.key("direction").string(row.direction);
      json.key("data_type").string(row.dataType);
      json.key("connections").integer(row.connections);
      json.endObject();
    }
  }
  // Both arrays are written even when empty, so a reader of the document can rely on finding them.
  json.endArray().key("unreadable").beginArray();
  for (const auto& component : components) {
    if (!component.error.empty()) {
      json.beginObject();
      json.key("component").string(component.target);
      json.key("error").string(component.error);
      json.endObject();
    }
  }
  json.endArray().endObject();
}

// One line a port, in columns as wide as their widest entry; a component whose ports could not
// be read is said on err. The number of ports.
std::size_t writePortsTable(std::ostream& out, std::ostream& err,
                            const std::vector<ComponentPorts>& components) {
  std::size_t width = 0;
  std::size_t typeWidth = 0;
  std::size_t count = 0;
  for (const auto& component : components) {
    for (const auto& row : component.rows) {
      width = std::max(width, row.target.size() + 1 + row.port.size());
      typeWidth = std::max(typeWidth, row.dataType.size());
      ++count;
    }
  }
  for (const auto& component : components) {
    for (const auto& row : component.rows) {
      const std::string name = row.target + ":" + row.port;
      // width is at least name.size(), so the unsigned subtraction cannot wrap. Direction normally
      // takes five places: "in" gets 3 spaces and "out" gets 2. A longer port type also gets 2,
      // which keeps it apart from the data type but shifts the rest of its line.
      out << name << std::string(width - name.size() + 2, ' ') << row.direction
          << std::string(5 - std::min<std::size_t>(row.direction.size(), 3), ' ') << row.dataType
          << std::string(typeWidth - row.dataType.size() + 2, ' ') << row.connections
          << (row.connections == 1 ? " connection" : " connections") << '\n';
    }
    if (!component.error.empty()) {
      err << Program << ": " << component.target << ": ports cannot be read (" << component.error
          << ")\n";
    }
  }
  return count;
}

}  // namespace

int Commands::ports(const std::optional<std::string>& path) {
  if (m_resolver.nameServers().empty()) {
    return fail(ExitUsage, "no name server to list (corba.nameservers is empty; use --nameserver)");
  }
  // A server that fails sets this and is skipped, so the ports of the others are still printed
  // while the exit status tells of the failure.
  int status = ExitOk;
  std::vector<ComponentPorts> components;
  for (const auto& server : m_resolver.nameServers()) {
    std::vector<RTC::CorbaNaming::Binding> bindings;
    try {
      bindings = m_resolver.naming(server).listRecursive(path.value_or("").c_str());
    } catch (const TargetError& e) {
      m_err << Program << ": " << e.what() << '\n';
      status = ExitUsage;
      continue;
    } catch (const CosNaming::NamingContext::NotFound&) {
      // A path that names a component, not a context, lists that one.
      try {
        CORBA::Object_var object = m_resolver.naming(server).resolve(path->c_str());
        // The kind is given as rtc so that the entry passes the filter below; if the object is
        // something else, readPorts() reports it as not a component. _retn() hands the reference
        // over to the binding.
        bindings.push_back({*path, "", "rtc", false, object._retn()});
      } catch (const CORBA::Exception&) {
        m_err << Program << ": nothing is bound as " << *path << " on name server " << server
              << '\n';
        status = ExitUsage;
        continue;
      }
    } catch (const CORBA::Exception& e) {
      m_err << Program << ": name server " << server << " cannot be listed ("
            << exceptionName(e) << ")\n";
      status = ExitUsage;
      continue;
    }
    std::sort(bindings.begin(), bindings.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    // Entries of earlier servers come first in components: after three from the first server,
    // objects[0] of the second belongs to components[3].
    const std::size_t first = components.size();
    std::vector<CORBA::Object_ptr> objects;
    for (const auto& binding : bindings) {
      if (!binding.isContext && binding.kind == "rtc") {
        components.push_back({nameServerWithPort(server) + "/" + binding.path, "", {}});
        objects.push_back(binding.object.in());
      }
    }
    // components must not grow while the reads run, as each holds a reference into it, and objects
    // only borrows from bindings, which therefore has to outlive them.
    forEachBounded(objects.size(), PortsInFlight, m_listLimits.callLimit,
                   [&](std::size_t i) { readPorts(objects[i], components[first + i]); });
  }

  if (m_json) {
    writePortsJson(m_out, components);
    return status;
  }
  const std::size_t count = writePortsTable(m_out, m_err, components);
  // Left out after a server failure, because m_err then already has the reason.
  if (count == 0 && status == ExitOk) {
    m_err << Program << ": no ports" << (path ? " under " + *path : std::string()) << '\n';
  }
  return status;
}

}  // namespace tolvan::tools
