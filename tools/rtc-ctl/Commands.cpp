// SPDX-License-Identifier: Apache-2.0
// The rtc-ctl commands: list, show, activate/deactivate/reset, connect, disconnect, exit.
#include "Commands.h"

#include "BoundedParallel.h"
#include "ComponentState.h"
#include "ConnectorProperties.h"
#include "ExitStatus.h"
#include "JsonWriter.h"
#include "NameValues.h"
#include "PublishedAddresses.h"
#include "ReturnCodeNames.h"

#include <rtm/detail/ConnectorProfileBuilder.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <utility>

namespace tolvan::tools {

namespace {

// Carries out the tool's commands on remote components and prints each outcome as text or JSON. A
// component command resolves its target, makes its remote calls and then prints; show first copies
// the answers into the plain structs below, which the two writers print without calling the
// component again. These commands run inside guarded(), which turns target and CORBA exceptions
// into a message and an exit status through fail(), while list records a failing server in its
// listing and goes on. Results go to m_out and messages to m_err; with JSON on, fail() writes the
// error to m_out as well.
constexpr const char* Program = "rtc-ctl";
constexpr const char* PortTypeKey = "port.port_type";
constexpr const char* DataTypeKey = "dataport.data_type";
constexpr const char* OutPortType = "DataOutPort";
constexpr const char* InPortType = "DataInPort";

// The ports vector has one text per port reference, in the order of the connector profile.
// collect() hands out pointers to these strings, so the vector must keep its size until
// namePeers() has filled them in.
struct ConnectionInfo {
  std::string name;
  std::string id;
  std::vector<std::string> ports;
  std::vector<NameValueText> properties;
};

// An empty portType means the port publishes no string under PortTypeKey; the text form then
// leaves out the parentheses, while the JSON carries an empty string.
struct PortInfo {
  std::string name;
  std::string portType;
  std::vector<NameValueText> properties;
  std::vector<ConnectionInfo> connections;
};

// When error is set, the fields after owned may be only partly filled, since readContext() stops
// at the first call that throws. Both writers then print the error in their place.
struct ContextInfo {
  bool owned = false;
  long handle = 0;
  std::string kind;
  double rate = 0.0;
  bool running = false;
  std::string state;
  std::string error;
};

struct ComponentInfo {
  std::string target;
  std::string instanceName;
  std::string typeName;
  std::string description;
  std::string version;
  std::string vendor;
  std::string category;
  ComponentState state;
  std::vector<NameValueText> properties;
  std::vector<PortInfo> ports;
  std::vector<ContextInfo> contexts;
  std::vector<PublishedAddress> addresses;  // where the reference says it can be reached
};

// The path is relative to its name server; list() puts the server and a slash in front to form a
// full target.
struct ListEntry {
  std::string path;
  ComponentState state;
};

// When reachable is false, error holds the reason and components is empty.
struct ServerListing {
  std::string server;
  bool reachable = true;
  std::string error;
  std::vector<ListEntry> components;
};

// "Tolvan0.message" → "message" for people; the JSON keeps the full name.
std::string shortPortName(const std::string& full, const std::string& instance) {
  const std::string prefix = instance + ".";
  // The dot belongs to the prefix, so instance "Tolvan0" does not shorten "Tolvan01.message".
  // Searching backwards from position 0 can match only at the start of the name.
  return !instance.empty() && full.rfind(prefix, 0) == 0 ? full.substr(prefix.size()) : full;
}

// The peers a connection lists are asked for their names side by side, each for at most
// PeerNameWait (or the user's shorter call bound) and all of them within PeerNamingBound, so that
// peers that hang cannot hold show.
constexpr std::size_t PeersNamedAtOnce = 32;
constexpr std::chrono::milliseconds PeerNameWait{2000};
// With 32 peers asked at once for 2 s each, 10 s leave room for about five rounds, so for roughly
// 160 peers that all hang.
constexpr std::chrono::milliseconds PeerNamingBound{10000};

// A failed call yields a text to show in place of the name, so one dead peer does not fail the
// whole command.
std::string portNameOf(RTC::PortService_ptr port) {
  try {
    RTC::PortProfile_var profile = port->get_port_profile();
    return profile->name.in();
  } catch (const CORBA::Exception& e) {
    return "<unreachable: " + exceptionName(e) + ">";
  }
}

// Names every port the connections list (each distinct reference asked once) and fills them in,
// asking each for at most wait.
void namePeers(std::vector<std::pair<RTC::PortService_ptr, std::string*>> wanted,
               std::chrono::milliseconds wait) {
  // These references are borrowed, not duplicated: the profiles they come from must live until
  // this function returns, which collect() sees to by keeping portProfiles.
  std::vector<RTC::PortService_ptr> distinct;
  std::vector<std::size_t> which(wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    std::size_t d = 0;
    // A false answer from _is_equivalent does not prove that two references name different
    // objects. The cost is then one more question to the same peer, not a wrong name.
    while (d < distinct.size() && !distinct[d]->_is_equivalent(wanted[i].first)) {
      ++d;
    }
    if (d == distinct.size()) {
      distinct.push_back(wanted[i].first);
    }
    // For the wanted ports A, B, A this gives distinct = {A, B} and which = {0, 1, 0}.
    which[i] = d;
  }
  // Sized before the parallel part, so each body writes only its own element and needs no lock.
  std::vector<std::string> names(distinct.size());
  const auto deadline = std::chrono::steady_clock::now() + PeerNamingBound;
  forEachBounded(distinct.size(), PeersNamedAtOnce, wait, [&](std::size_t d) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than one millisecond counts as nothing left. Returning
    // here also keeps a spent deadline from being passed on as a timeout of 0, which omniORB takes
    // as no limit at all.
    if (left <= std::chrono::milliseconds::zero()) {
      names[d] = "<not asked: " + std::to_string(PeerNamingBound.count() / 1000) +
                 " s for naming the peers have passed>";
      return;
    }
    // This limit holds only for the thread that sets it, so it has to be set inside the body,
    // right before the call. With 500 ms left and a wait of 2000 ms the peer gets 500 ms.
    omniORB::setClientThreadCallTimeout(
        static_cast<CORBA::ULong>(std::min(left, wait).count()));
    names[d] = portNameOf(distinct[d]);
  });
  // One answer goes to every place that listed the same peer, so a port with many connections is
  // asked once but named in each of them.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    *wanted[i].second = names[which[i]];
  }
}

std::vector<NameValueText> visibleConnectorProperties(const SDOPackage::NVList& list) {
  std::vector<NameValueText> result;
  for (auto& entry : readNameValues(list)) {
    if (!isEndpointProperty(entry.name)) {
      result.push_back(std::move(entry));
    }
  }
  return result;
}

// Values that are not strings are left out, because a PropertyList pairs a name with plain text.
// whyNotConnectable() therefore checks only against the string properties of a port.
PropertyList stringProperties(const SDOPackage::NVList& list) {
  PropertyList result;
  for (const auto& entry : readNameValues(list)) {
    if (entry.isString) {
      result.emplace_back(entry.name, entry.value);
    }
  }
  return result;
}

// A context that fails is recorded in its own entry and the exception ends here, so the
// component's other contexts are still read.
ContextInfo readContext(RTC::RTObject_ptr component, RTC::ExecutionContext_ptr context,
                        bool owned) {
  ContextInfo info;
  info.owned = owned;
  try {
    info.handle = component->get_context_handle(context);
    info.kind = executionKindName(context->get_kind());
    info.rate = context->get_rate();
    info.running = context->is_running();
    // A component has a state in each context it takes part in, so the state is asked only when
    // the component is alive in this one; otherwise "Created" is shown.
    info.state = component->is_alive(context)
                     ? stateDisplayName(context->get_component_state(component))
                     : "Created";
  } catch (const CORBA::Exception& e) {
    info.error = exceptionName(e);
  }
  return info;
}

// An exception from the component's own profile, port or context list calls leaves this function
// and fails the command. Peers and single contexts that do not answer are kept as text in the
// result instead.
ComponentInfo collect(CORBA::ORB_ptr orb, RTC::RTObject_ptr component, const std::string& target,
                      std::chrono::milliseconds peerNameWait) {
  ComponentInfo info;
  info.target = target;
  info.addresses = publishedAddresses(orb, component);
  RTC::ComponentProfile_var profile = component->get_component_profile();
  info.instanceName = profile->instance_name.in();
  info.typeName = profile->type_name.in();
  info.description = profile->description.in();
  info.version = profile->version.in();
  info.vendor = profile->vendor.in();
  info.category = profile->category.in();
  info.properties = readNameValues(profile->properties);
  info.state = readComponentState(component);

  RTC::PortServiceList_var ports = component->get_ports();
  std::vector<RTC::PortProfile_var> portProfiles;  // kept until their peers are named
  std::vector<std::pair<RTC::PortService_ptr, std::string*>> peers;
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    if (CORBA::is_nil(ports[i])) {
      continue;
    }
    // portProfiles and info.ports both grow by one for a port that is not nil and by none for a
    // nil one, so the same index means the same port in both when the peers are gathered below.
    portProfiles.emplace_back(ports[i]->get_port_profile());
    const RTC::PortProfile_var& portProfile = portProfiles.back();
    PortInfo port;
    port.name = portProfile->name.in();
    port.portType = findString(portProfile->properties, PortTypeKey).value_or("");
    port.properties = readNameValues(portProfile->properties);
    const RTC::ConnectorProfileList& connectors = portProfile->connector_profiles;
    for (CORBA::ULong c = 0; c < connectors.length(); ++c) {
      ConnectionInfo connection;
      connection.name = connectors[c].name.in();
      connection.id = connectors[c].connector_id.in();
      // Every slot starts as "<nil>". Only references that are not nil are handed to namePeers(),
      // so this text remains for the others.
      connection.ports.assign(connectors[c].ports.length(), "<nil>");
      connection.properties = visibleConnectorProperties(connectors[c].properties);
      port.connections.push_back(std::move(connection));
    }
    info.ports.push_back(std::move(port));
  }
  // Filled in once every list has its final size, so that the pointers stay valid.
  for (std::size_t i = 0; i < info.ports.size(); ++i) {
    const RTC::ConnectorProfileList& connectors = portProfiles[i]->connector_profiles;
    for (CORBA::ULong c = 0; c < connectors.length(); ++c) {
      for (CORBA::ULong p = 0; p < connectors[c].ports.length(); ++p) {
        if (!CORBA::is_nil(connectors[c].ports[p])) {
          // The pair borrows the reference from portProfiles and points at a string inside info.
          // Neither may grow or be destroyed until namePeers() has returned.
          peers.emplace_back(connectors[c].ports[p].in(), &info.ports[i].connections[c].ports[p]);
        }
      }
    }
  }
  namePeers(std::move(peers), peerNameWait);

  // Owned and participating contexts are read the same way and land in one list, the owned ones
  // first; the flag is what tells them apart in the output.
  const auto addContexts = [&](const RTC::ExecutionContextList& contexts, bool owned) {
    for (CORBA::ULong i = 0; i < contexts.length(); ++i) {
      if (!CORBA::is_nil(contexts[i])) {
        info.contexts.push_back(readContext(component, contexts[i], owned));
      }
    }
  };
  // The _var owns the returned sequence and frees it at the end of the function; in() only lends
  // it to the lambda.
  RTC::ExecutionContextList_var owned = component->get_owned_contexts();
  addContexts(owned.in(), true);
  RTC::ExecutionContextList_var participating = component->get_participating_contexts();
  addContexts(participating.in(), false);
  return info;
}

// Writes only the value, so the caller must have written the key just before. A property that is
// not a string becomes null, which a reader can tell from an empty string.
void writeProperties(JsonWriter& json, const std::vector<NameValueText>& properties) {
  json.beginObject();
  for (const auto& entry : properties) {
    json.key(entry.name);
    if (entry.isString) {
      json.string(entry.value);
    } else {
      json.null();
    }
  }
  json.endObject();
}

void writeJson(const ComponentInfo& info, std::ostream& out) {
  JsonWriter json(out);
  json.beginObject();
  json.key("target").string(info.target);
  json.key("instance_name").string(info.instanceName);
  json.key("type_name").string(info.typeName);
  json.key("description").string(info.description);
  json.key("version").string(info.version);
  json.key("vendor").string(info.vendor);
  json.key("category").string(info.category);
  json.key("state").string(info.state.name);
  json.key("addresses").beginArray();
  for (const auto& address : info.addresses) {
    json.beginObject();
    // Both branches write host, so a reader tells the two kinds apart by whether unix or port is
    // present.
    if (address.kind == PublishedAddress::Kind::Unix) {
      json.key("unix").string(address.path);
      json.key("host").string(address.host);
    } else {
      json.key("host").string(address.host);
      json.key("port").integer(address.port);
    }
    json.endObject();
  }
  json.endArray();
  json.key("properties");
  writeProperties(json, info.properties);
  json.key("ports").beginArray();
  for (const auto& port : info.ports) {
    json.beginObject();
    json.key("name").string(port.name);
    json.key("port_type").string(port.portType);
    json.key("properties");
    writeProperties(json, port.properties);
    json.key("connections").beginArray();
    for (const auto& connection : port.connections) {
      json.beginObject();
      json.key("name").string(connection.name);
      json.key("id").string(connection.id);
      json.key("ports").beginArray();
      for (const auto& name : connection.ports) {
        json.string(name);
      }
      json.endArray();
      json.key("properties");
      writeProperties(json, connection.properties);
      json.endObject();
    }
    json.endArray();
    json.endObject();
  }
  json.endArray();
  json.key("execution_contexts").beginArray();
  for (const auto& context : info.contexts) {
    json.beginObject();
    json.key("owned").boolean(context.owned);
    // After an error the remaining fields may still hold their defaults, such as handle 0 and rate
    // 0, so they are left out rather than shown as if they had been read.
    if (!context.error.empty()) {
      json.key("error").string(context.error);
    } else {
      json.key("handle").integer(context.handle);
      json.key("kind").string(context.kind);
      json.key("rate").number(context.rate);
      json.key("running").boolean(context.running);
      json.key("state").string(context.state);
    }
    json.endObject();
  }
  json.endArray();
  json.endObject();
}

void writeText(const ComponentInfo& info, std::ostream& out) {
  const auto field = [&out](const char* name, const std::string& value) {
    constexpr std::size_t Width = 14;
    const std::string label = std::string(name) + ":";
    // Pads the label to 14 columns: "target:" has 7 characters and gets 7 spaces, "description:"
    // has 12 and gets 2. A label of 14 or more gets one space, which also keeps the unsigned
    // subtraction from wrapping around.
    out << "  " << label << std::string(Width > label.size() ? Width - label.size() : 1, ' ')
        << value << '\n';
  };
  const auto properties = [&out](const std::vector<NameValueText>& list,
                                 const std::string& indent) {
    for (const auto& entry : list) {
      out << indent << entry.name << ": " << entry.value << '\n';
    }
  };
  out << info.instanceName << '\n';
  field("target", info.target);
  field("type_name", info.typeName);
  field("description", info.description);
  field("version", info.version);
  field("vendor", info.vendor);
  field("category", info.category);
  // The error is added only when there is one, so a state that was read without trouble stands
  // alone on the line.
  field("state", info.state.name + (info.state.error.empty() ? "" : " (" + info.state.error + ")"));
  std::string addresses;
  for (const auto& address : info.addresses) {
    addresses += (addresses.empty() ? "" : ", ") + address.text();
  }
  field("addresses", addresses.empty() ? "none that this tool can read" : addresses);
  out << "  properties:" << (info.properties.empty() ? " none" : "") << '\n';
  properties(info.properties, "    ");
  out << "  ports:" << (info.ports.empty() ? " none" : "") << '\n';
  for (const auto& port : info.ports) {
    // Only the port's own name is shortened. The names under its connections stay whole, since
    // they may belong to other components.
    out << "    " << shortPortName(port.name, info.instanceName);
    if (!port.portType.empty()) {
      out << " (" << port.portType << ")";
    }
    out << '\n';
    properties(port.properties, "      ");
    out << "      connections:" << (port.connections.empty() ? " none" : "") << '\n';
    for (const auto& connection : port.connections) {
      out << "        " << connection.name << "  id " << connection.id << '\n';
      out << "          ports:";
      for (std::size_t i = 0; i < connection.ports.size(); ++i) {
        out << (i == 0 ? " " : ", ") << connection.ports[i];
      }
      out << '\n';
      properties(connection.properties, "          ");
    }
  }
  out << "  execution contexts:" << (info.contexts.empty() ? " none" : "") << '\n';
  for (const auto& context : info.contexts) {
    out << "    " << (context.owned ? "owned" : "participating");
    if (!context.error.empty()) {
      out << "  cannot be read (" << context.error << ")\n";
      continue;
    }
    char rate[32];
    // %g drops trailing zeros, so 1000.0 prints as 1000 and 0.5 as 0.5. Formatting into a buffer
    // leaves the number format of the caller's stream untouched.
    std::snprintf(rate, sizeof rate, "%g", context.rate);
    out << "  handle " << context.handle << "  " << context.kind << "  " << rate << " Hz  "
        << (context.running ? "running" : "stopped") << "  " << context.state << '\n';
  }
}

// A server that cannot be reached or listed comes back as a listing with an error, not as an
// exception, so list() can go on with the next server.
ServerListing listServer(TargetResolver& resolver, const std::string& server,
                         const ListLimits& limits) {
  ServerListing listing;
  listing.server = server;
  std::vector<RTC::CorbaNaming::Binding> bindings;
  try {
    bindings = resolver.naming(server).listRecursive("");
  } catch (const TargetError& e) {
    listing.reachable = false;
    listing.error = e.what();
    return listing;
  } catch (const CORBA::Exception& e) {
    listing.reachable = false;
    listing.error = "name server " + server + " cannot be listed (" + exceptionName(e) + ")";
    return listing;
  }
  // These point into bindings, which must not change from here on. Sorting the pointers orders the
  // output by path without copying any object reference.
  std::vector<const RTC::CorbaNaming::Binding*> found;
  for (const auto& binding : bindings) {
    // Naming contexts and objects bound under another kind are passed over; what remains still has
    // to prove to be a component below.
    if (!binding.isContext && binding.kind == "rtc") {
      found.push_back(&binding);
    }
  }
  std::sort(found.begin(), found.end(),
            [](const auto* a, const auto* b) { return a->path < b->path; });
  // Each component is asked over a connection of its own: side by side, the answers take about
  // as long as the slowest one instead of the sum of all.
  listing.components.resize(found.size());
  forEachBounded(found.size(), limits.maxInFlight, limits.callLimit, [&](std::size_t i) {
    // The vector already has its final size, so each body fills its own entry without a lock, and
    // the sorted order holds whichever answer comes first.
    ListEntry& entry = listing.components[i];
    entry.path = found[i]->path;
    try {
      // _narrow may have to ask the object itself for its type, so it can fail like any remote
      // call and belongs inside the try. A nil result means the object answered but is not a
      // component.
      RTC::RTObject_var component = RTC::RTObject::_narrow(found[i]->object.in());
      entry.state = CORBA::is_nil(component) ? ComponentState{"Unknown", "not a component"}
                                             : readComponentState(component);
    } catch (const CORBA::SystemException& e) {
      // A system exception that isDeadObject() does not accept leaves the state at "Unknown", and
      // the address check below then does not apply.
      entry.state = {isDeadObject(e) ? "Dead" : "Unknown", exceptionName(e)};
    }
    // Not dead, but out of reach from here: its reference names loopback addresses only.
    if (entry.state.name == "Dead") {
      // The addresses are read from the bound reference, not from the narrowed one, which is gone
      // once the try block has ended.
      const std::vector<PublishedAddress> addresses =
          publishedAddresses(resolver.orb(), found[i]->object.in());
      if (!unreachableReason(addresses).empty()) {
        entry.state = {"Unreachable", "its reference names " + tcpAddressText(addresses) + " only"};
      }
    }
  });
  return listing;
}

// A failure as a JSON document, for scripts that read only standard output.
void writeJsonError(std::ostream& out, const std::string& message, int status) {
  JsonWriter json(out);
  json.beginObject();
  json.key("error").string(message);
  json.key("exit_status").integer(status);
  json.endObject();
}

const char* transitionVerb(Transition transition) {
  switch (transition) {
    case Transition::Activate: return "activate";
    case Transition::Deactivate: return "deactivate";
    case Transition::Reset: return "reset";
  }
  // Reached only for a value outside the enumerators. With no default in the switch, compilers can
  // warn when a new Transition has no case.
  return "?";
}

// Runs one command body; what a failure is reported as depends on how it failed.
int guarded(const std::function<int(int, const std::string&)>& fail, const std::string& what,
            const std::function<int()>& body) {
  try {
    return body();
  } catch (const TargetError& e) {
    // A target that cannot be used counts as a usage error, while a remote call that broke counts
    // as a failed command. Exceptions of other types pass through, so a body has to deal with
    // those itself.
    return fail(ExitUsage, e.what());
  } catch (const CORBA::Exception& e) {
    return fail(ExitFailed, what + " failed (" + exceptionName(e) + ")");
  }
}

}  // namespace

// The ORB reference is duplicated, so this object holds a count of its own and the caller keeps
// theirs. The streams are not copied and must outlive this object.
Commands::Commands(CORBA::ORB_ptr orb, std::vector<std::string> nameServers, bool json,
                   std::ostream& out, std::ostream& err)
    : m_orb(CORBA::ORB::_duplicate(orb)), m_resolver(orb, std::move(nameServers)), m_json(json),
      m_out(out), m_err(err), m_peerNameWait(PeerNameWait) {
  m_resolver.setNotes(&m_err, Program);
}

void Commands::limitPeerNameWait(std::chrono::milliseconds limit) {
  // The wait can only shrink: from 2000 ms a limit of 500 gives 500, while a limit of 5000 leaves
  // 2000.
  m_peerNameWait = std::min(m_peerNameWait, limit);
}

// Returns the status it was given, so a command can end with "return fail(...)". With JSON on it
// writes a whole document, so it must be called before the command has written anything to m_out.
int Commands::fail(int status, const std::string& message) {
  m_err << Program << ": " << message << '\n';
  if (m_json) {
    writeJsonError(m_out, message, status);
  }
  return status;
}

// guarded() has internal linkage, so this member is how other code gets the same handling of
// failures.
int Commands::guardedCall(const std::string& what, const std::function<int()>& body) {
  return guarded(failer(), what, body);
}

// The commands here put the result into an RTObject_var, which releases it. They call this inside
// guarded(), so a TargetError ends as a usage error.
RTC::RTObject_ptr Commands::resolve(const std::string& target, TargetUse use) {
  return m_resolver.resolve(parseTarget(target), use);
}

// The components of all servers are gathered before any result is printed. An unreachable server
// turns the status into ExitUsage, but the others are still listed.
int Commands::list() {
  if (m_resolver.nameServers().empty()) {
    return fail(ExitUsage, "no name server to list (corba.nameservers is empty; use --nameserver)");
  }
  std::vector<ServerListing> listings;
  int status = ExitOk;
  for (const auto& server : m_resolver.nameServers()) {
    listings.push_back(listServer(m_resolver, server, m_listLimits));
    if (!listings.back().reachable) {
      m_err << Program << ": " << listings.back().error << '\n';
      status = ExitUsage;
    }
  }
  if (m_json) {
    JsonWriter json(m_out);
    json.beginObject().key("nameservers").beginArray();
    for (const auto& listing : listings) {
      json.beginObject();
      json.key("address").string(listing.server);
      json.key("reachable").boolean(listing.reachable);
      if (!listing.reachable) {
        json.key("error").string(listing.error);
      }
      if (listing.reachable) {
        // Passing the open writer puts the managers inside this server's object; the text form
        // below passes null instead. An unreachable server is not asked a second time.
        writeManagers(listManagers(listing.server), listing.server, &json);
      }
      json.key("components").beginArray();
      for (const auto& entry : listing.components) {
        json.beginObject();
        json.key("path").string(entry.path);
        json.key("target").string(nameServerWithPort(listing.server) + "/" + entry.path);
        json.key("state").string(entry.state.name);
        if (!entry.state.error.empty()) {
          json.key("error").string(entry.state.error);
        }
        json.endObject();
      }
      json.endArray().endObject();
    }
    json.endArray().endObject();
    // The JSON form ends here without the note about empty servers, since an empty components
    // array already says so.
    return status;
  }
  // Each line starts with a TARGET that works as it is printed: the port is always there.
  std::size_t width = 0;
  for (const auto& listing : listings) {
    for (const auto& entry : listing.components) {
      // The 1 is the slash: "host:2809" with "a.rtc" needs 9 + 1 + 5 = 15 columns.
      width = std::max(width, nameServerWithPort(listing.server).size() + 1 + entry.path.size());
    }
  }
  // A script reading the list wants it empty, and a person wants to know why: stderr says it.
  std::string empty;
  for (const auto& listing : listings) {
    // Unreachable servers have no components either, but their error has already been printed, so
    // they are not called empty.
    if (listing.reachable && listing.components.empty()) {
      empty += (empty.empty() ? "" : ", ") + nameServerWithPort(listing.server);
    }
  }
  if (!empty.empty()) {
    m_err << Program << ": no components on " << empty << '\n';
  }
  for (const auto& listing : listings) {
    for (const auto& entry : listing.components) {
      const std::string target = nameServerWithPort(listing.server) + "/" + entry.path;
      // width is the longest of these same targets, so the subtraction cannot go below zero. The
      // longest target gets two spaces; with a width of 15, a target of 12 characters gets five.
      m_out << target << std::string(width - target.size() + 2, ' ') << entry.state.name;
      if (!entry.state.error.empty()) {
        m_out << " (" << entry.state.error << ")";
      }
      m_out << '\n';
    }
  }
  // Then each manager, with the components it holds and its slaves', under it.
  for (const auto& listing : listings) {
    if (listing.reachable) {
      writeManagers(listManagers(listing.server), listing.server, nullptr);
    }
  }
  return status;
}

int Commands::show(const std::string& target) {
  // A manager has no component profile to collect, so such a target takes its own path before
  // anything is resolved as a component.
  if (namesManager(target)) {
    return showManager(target);
  }
  return guarded(failer(), "show " + target, [&] {
    RTC::RTObject_var component = resolve(target, TargetUse::Read);
    // Everything is collected before the first byte is written. If a call throws here, the output
    // holds only what fail() writes and no half document.
    ComponentInfo info = collect(m_resolver.orb(), component, target, m_peerNameWait);
    if (m_json) {
      writeJson(info, m_out);
    } else {
      writeText(info, m_out);
    }
    return ExitOk;
  });
}

int Commands::changeState(Transition transition, const std::string& target) {
  const std::string verb = transitionVerb(transition);
  return guarded(failer(), verb + " " + target, [&] {
    RTC::RTObject_var component = resolve(target);
    // The request goes to the context the component owns; contexts it merely takes part in are not
    // tried when there is none.
    RTC::ExecutionContext_var context = ownedContext(component);
    if (CORBA::is_nil(context)) {
      return fail(ExitFailed, "cannot " + verb + " " + target + ": it owns no execution context");
    }
    // Stays an error if no case of the switch assigns a result.
    RTC::ReturnCode_t code = RTC::RTC_ERROR;
    switch (transition) {
      case Transition::Activate: code = context->activate_component(component); break;
      case Transition::Deactivate: code = context->deactivate_component(component); break;
      case Transition::Reset: code = context->reset_component(component); break;
    }
    // Read after the request and even when it was refused, because the code alone does not tell a
    // real refusal from a component that is already where it should be.
    const std::string state = readComponentState(component).name;
    // Asking for the state a component is in already is done, not refused.
    const char* wanted = transition == Transition::Activate     ? "Active"
                         : transition == Transition::Deactivate ? "Inactive"
                                                                : nullptr;
    // If activate is refused but the state reads "Active", this is true and the command succeeds
    // with a note. Reset has no wanted state, so a refused reset is always reported as a failure.
    const bool already = code != RTC::RTC_OK && wanted != nullptr && state == wanted;
    if (code != RTC::RTC_OK && !already) {
      return fail(ExitFailed, verb + " " + target + " refused: " + returnCodeName(code) +
                                  " (state " + state + ")");
    }
    if (already) {
      m_err << Program << ": " << target << " is already " << state << '\n';
    }
    if (m_json) {
      JsonWriter json(m_out);
      json.beginObject();
      json.key("target").string(target);
      json.key("operation").string(verb);
      json.key("result").string(already ? "already " + state : returnCodeName(code));
      json.key("state").string(state);
      json.endObject();
    }
    return ExitOk;
  });
}

namespace {

// What connect asks for: the tool's properties with the user's overrides, the data type taken
// from the output side whichever order the ports were typed in.
PropertyList connectionProperties(const FoundPort& portA, const FoundPort& portB,
                                  const PropertyList& overrides) {
  const std::string typeA = findString(portA.profile->properties, PortTypeKey).value_or("");
  const std::string typeB = findString(portB.profile->properties, PortTypeKey).value_or("");
  // For an input port typed first and an output port second this is true, and the second becomes
  // the source. In every other case the first one stays the source, also when both are outputs,
  // which whyNotConnectable() refuses later.
  const bool bIsSource = typeB == OutPortType && typeA != OutPortType;
  const FoundPort& source = bIsSource ? portB : portA;
  const FoundPort& other = bIsSource ? portA : portB;
  // The other port is consulted only when the source names no type. If neither does, the empty
  // optional is passed on and connectorProperties() has to do without one.
  std::optional<std::string> dataType = findString(source.profile->properties, DataTypeKey);
  if (!dataType) {
    dataType = findString(other.profile->properties, DataTypeKey);
  }
  return connectorProperties(dataType, overrides);
}

// Why the two ports cannot be connected with wanted, said before anything is asked of them;
// empty when nothing speaks against it.
std::string whyNotConnectable(const FoundPort& portA, const FoundPort& portB,
                              const PropertyList& wanted) {
  // The ports are checked in the order typed, so when both refuse something, only the first port's
  // refusal is reported.
  for (const auto* port : {&portA, &portB}) {
    const auto refused = firstRefused(wanted, stringProperties(port->profile->properties));
    if (refused) {
      const auto value = std::find_if(wanted.begin(), wanted.end(), [&](const auto& entry) {
                           return entry.first == refused->first;
                         })->second;
      return std::string(port->profile->name.in()) + " does not offer " + refused->first + "=" +
             value + " (it offers " + refused->second + ")";
    }
  }
  // Peers check only the properties; two ports of one direction is our own, later check.
  const std::string typeA = findString(portA.profile->properties, PortTypeKey).value_or("");
  const std::string typeB = findString(portB.profile->properties, PortTypeKey).value_or("");
  // Only two outputs or two inputs are refused. Ports without a type, or with one this tool does
  // not know, are let through, and the answer is left to the connect call.
  if (typeA == typeB && (typeA == OutPortType || typeA == InPortType)) {
    return "both " + std::string(portA.profile->name.in()) + " and " +
           std::string(portB.profile->name.in()) + " are " + typeA +
           "s; connect joins an output port to an input port";
  }
  return {};
}

// The connection made, as connect --json reports it: the name and properties asked for.
void writeConnectedJson(std::ostream& out, const std::string& id, const std::string& name,
                        const FoundPort& portA, const FoundPort& portB,
                        const PropertyList& wanted) {
  JsonWriter json(out);
  json.beginObject();
  json.key("connector_id").string(id);
  json.key("name").string(name);
  json.key("ports").beginArray();
  // Listed in the order the user typed them, not output first.
  json.string(portA.profile->name.in()).string(portB.profile->name.in());
  json.endArray();
  json.key("properties").beginObject();
  for (const auto& [key, value] : wanted) {
    json.key(key).string(value);
  }
  json.endObject();
  json.endObject();
}

}  // namespace

int Commands::connect(const std::string& first, const std::string& second,
                      const std::vector<std::string>& properties) {
  PropertyList overrides;
  for (const auto& text : properties) {
    try {
      // The assignments are parsed before any target is resolved, so a malformed --property ends
      // the command without a single remote call.
      overrides.push_back(parseAssignment(text));
    } catch (const std::invalid_argument& e) {
      return fail(ExitUsage, std::string("--property ") + e.what());
    }
  }
  return guarded(failer(), "connect " + first + " " + second, [&] {
    const PortArgument a = splitPortArgument(first);
    const PortArgument b = splitPortArgument(second);
    RTC::RTObject_var componentA = resolve(a.target);
    RTC::RTObject_var componentB = resolve(b.target);
    // findPort() gets the target text next to the reference. The found port carries its profile
    // along, which the checks below read.
    FoundPort portA = findPort(componentA, a.port, a.target);
    FoundPort portB = findPort(componentB, b.port, b.target);

    const PropertyList wanted = connectionProperties(portA, portB, overrides);
    // Asked before the connect call, so a mismatch that can be seen from the two profiles is
    // explained in words and changes nothing on either port.
    if (const std::string why = whyNotConnectable(portA, portB, wanted); !why.empty()) {
      return fail(ExitFailed, why);
    }
    // The name follows the typed order, so "Tolvan0.out" and "Tolvan1.in" give
    // "Tolvan0.out_Tolvan1.in", and swapping the arguments swaps the halves.
    const std::string name =
        std::string(portA.profile->name.in()) + "_" + std::string(portB.profile->name.in());
    RTC::ConnectorProfile profile = RTC::detail::ConnectorProfileBuilder(name)
                                        .ports({portA.port.in(), portB.port.in()})
                                        .properties(wanted)
                                        .build();
    // Only the first port is called; the profile carries both references. The call also updates
    // the profile, so the connector id may be read only after it has succeeded.
    const RTC::ReturnCode_t code = portA.port->connect(profile);
    if (code != RTC::RTC_OK) {
      return fail(ExitFailed,
                  "connect " + first + " " + second + " refused: " + returnCodeName(code));
    }
    const std::string id(profile.connector_id.in());
    if (m_json) {
      writeConnectedJson(m_out, id, name, portA, portB, wanted);
    } else {
      // The id stands alone on the line, so a script can hand it straight to disconnect.
      m_out << id << '\n';
    }
    return ExitOk;
  });
}

int Commands::disconnect(const std::string& portArgument,
                         const std::optional<std::string>& connectorId) {
  return guarded(failer(), "disconnect " + portArgument, [&] {
    const PortArgument argument = splitPortArgument(portArgument);
    RTC::RTObject_var component = resolve(argument.target);
    FoundPort port = findPort(component, argument.port, argument.target);
    // Read before anything is disconnected: the list serves to check a given id and, when none is
    // given, to report what was removed.
    RTC::ConnectorProfileList_var connectors = port.port->get_connector_profiles();
    std::vector<std::string> ids;
    for (CORBA::ULong i = 0; i < connectors->length(); ++i) {
      ids.emplace_back(connectors[i].connector_id.in());
    }
    std::vector<std::string> removed;
    RTC::ReturnCode_t code = RTC::RTC_OK;
    if (connectorId) {
      // An id the port does not have is a usage error, and the message lists the ids it does have,
      // so the user can pick one without running show.
      if (std::find(ids.begin(), ids.end(), *connectorId) == ids.end()) {
        std::string known;
        for (const auto& id : ids) {
          known += (known.empty() ? "" : ", ") + id;
        }
        return fail(ExitUsage,
                    std::string(port.profile->name.in()) + " has no connector '" + *connectorId +
                        "'" + (known.empty() ? " (it has none)" : " (connectors: " + known + ")"));
      }
      code = port.port->disconnect(connectorId->c_str());
      removed.push_back(*connectorId);
    } else {
      code = port.port->disconnect_all();
      // disconnect_all() returns only a code, so the ids read beforehand are what gets printed.
      removed = ids;
    }
    // Checked before any output, so ids are printed only when the port accepted the request.
    if (code != RTC::RTC_OK) {
      return fail(ExitFailed, "disconnect " + portArgument + " refused: " + returnCodeName(code));
    }
    if (m_json) {
      JsonWriter json(m_out);
      json.beginObject().key("disconnected").beginArray();
      for (const auto& id : removed) {
        json.string(id);
      }
      json.endArray().endObject();
    } else {
      // A port without connections prints nothing here and the command still succeeds.
      for (const auto& id : removed) {
        m_out << id << '\n';
      }
    }
    return ExitOk;
  });
}

int Commands::exitComponent(const std::string& target) {
  return guarded(failer(), "exit " + target, [&] {
    RTC::RTObject_var component = resolve(target);
    const RTC::ReturnCode_t code = component->exit();
    // Unlike changeState(), this does not read the state afterwards, since a component that has
    // been told to exit may no longer answer.
    if (code != RTC::RTC_OK) {
      return fail(ExitFailed, "exit " + target + " refused: " + returnCodeName(code));
    }
    // Without JSON a success prints nothing, and the exit status alone reports it.
    if (m_json) {
      JsonWriter json(m_out);
      json.beginObject();
      json.key("target").string(target);
      json.key("operation").string("exit");
      json.key("result").string(returnCodeName(code));
      json.endObject();
    }
    return ExitOk;
  });
}

}  // namespace tolvan::tools
