// SPDX-License-Identifier: Apache-2.0
// The rtc-ctl commands: list, show, activate/deactivate/reset, connect, disconnect, exit, and
// create and delete through a manager.
#pragma once

#include "Target.h"

#include <Manager.hh>
#include <omniORB4/CORBA.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tolvan::tools {

class JsonWriter;

/// A state change asked of a component's owned execution context.
enum class Transition { Activate, Deactivate, Reset };

/// How list asks the components for their states.
struct ListLimits {
  std::size_t maxInFlight = 64;  ///< components asked at the same time
  /// Bound on each call of the listing, none to keep the process-wide one.
  std::optional<std::chrono::milliseconds> callLimit;
};

/// Runs one rtc-ctl command against live components.
///
/// Each command writes its result to out (people's text, or one JSON document with --json),
/// and its complaints to err as "rtc-ctl: …" lines; it returns the exit status (ExitStatus.h):
/// 2 for a name server that cannot be reached or a path, port or connector that cannot be
/// found, 1 for an operation refused (naming the return code) or failing remotely.
class Commands {
public:
  /// nameServers: walked by list, and tried in order for targets without "HOST:PORT/".
  Commands(CORBA::ORB_ptr orb, std::vector<std::string> nameServers, bool json, std::ostream& out,
           std::ostream& err);

  /// Every component on every name server, with its state, in name order.
  int list();
  /// Sets how list queries; the default asks 64 at a time with the process-wide call bound.
  void setListLimits(const ListLimits& limits) { m_listLimits = limits; }
  /// show asks each peer of a connection for its name for at most limit, when that is shorter
  /// than its own wait (a user's --call-timeout).
  void limitPeerNameWait(std::chrono::milliseconds limit);
  /// Profile, ports with properties and connections, and execution contexts of one component.
  int show(const std::string& target);
  /// Activates, deactivates or resets the component in its first owned context; a component
  /// already Active (Inactive) that refuses to be activated (deactivated) is a success with a
  /// note on err.
  int changeState(Transition transition, const std::string& target);
  /// Connects two ports ("TARGET:port" each, in the order typed); prints the connector id.
  /// properties: "key=value" entries added to (or replacing) the default connector properties.
  int connect(const std::string& first, const std::string& second,
              const std::vector<std::string>& properties);
  /// Removes one connector from the port, or all of them when connectorId is not given.
  int disconnect(const std::string& portArgument, const std::optional<std::string>& connectorId);
  /// Asks the component to exit.
  int exitComponent(const std::string& target);

  /// 0 when the target is bound and answers, 1 when it is not bound, 3 when it is bound but
  /// does not answer (a dead entry), 2 when no name server answers.
  int exists(const std::string& target);
  /// Waits until the target is in state: "bound" (bound and answering), "active", "inactive"
  /// or "error". 0 once it is, 1 at the timeout while it is bound in another state, 2 when it
  /// is still not bound (or answering) then.
  int wait(const std::string& target, const std::string& state, std::chrono::milliseconds timeout);
  /// Every port of the components on the name servers (under path, when given): component,
  /// direction, data type and how many connections it has.
  int ports(const std::optional<std::string>& path);

  /// A manager's profile, factories, components and slaves; show does this for a .mgr path
  /// or a manager reference.
  int showManager(const std::string& target);
  /// Asks the manager to create "TYPE[?key=value&...]"; prints the new component's TARGET.
  int createComponent(const std::string& manager, const std::string& type);
  /// Asks the manager to delete its component of that instance name.
  int deleteComponent(const std::string& manager, const std::string& instance);

private:
  /// A manager bound on a name server, as list finds it.
  struct ListedManager {
    std::string path;
    CORBA::Object_var object;
  };
  std::vector<ListedManager> listManagers(const std::string& server);
  /// Each manager with its components and slaves, as text on out or into json.
  void writeManagers(const std::vector<ListedManager>& managers, const std::string& server,
                     JsonWriter* json);
  /// The manager a TARGET names (a .mgr path or a reference); throws TargetError.
  RTM::Manager_ptr resolveManager(const std::string& target);
  /// Whether show should present target as a manager.
  bool namesManager(const std::string& target);
  int guardedCall(const std::string& what, const std::function<int()>& body);
  RTC::RTObject_ptr resolve(const std::string& target, TargetUse use = TargetUse::Change);
  /// Says message on err (and, with --json, as a JSON object on out); returns status.
  int fail(int status, const std::string& message);
  std::function<int(int, const std::string&)> failer() {
    return [this](int status, const std::string& message) { return fail(status, message); };
  }

  CORBA::ORB_var m_orb;
  TargetResolver m_resolver;
  ListLimits m_listLimits;
  bool m_json;
  std::ostream& m_out;
  std::ostream& m_err;
  std::chrono::milliseconds m_peerNameWait;
};

}  // namespace tolvan::tools
