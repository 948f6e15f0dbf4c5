// SPDX-License-Identifier: Apache-2.0
// Binds and unbinds components on every configured name server.
#pragma once

#include "naming/BoundName.h"

#include <rtm/CorbaNaming.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace RTC {
namespace detail {

/// The name servers of corba.nameservers. One that cannot be reached gets one warning in the log
/// (and on the console when that is found during the first bind, at start-up) and is tried
/// again on the next bind; the component runs anyway. Every call to a server is
/// bounded in time, and one that fails because the connection broke is tried again within that
/// bound (a server restarted on its data answers the second time).
///
/// A name is ours only while it refers to our object: a stop unbinds nothing else, and gives a
/// name it took from another live component back to it.
class NamingBinder {
public:
  /// consoleWarning receives start-up warnings meant for the person at the console.
  NamingBinder(CORBA::ORB_ptr orb, const std::string& nameServers,
               std::function<void(const std::string&)> consoleWarning);
  NamingBinder(const NamingBinder&) = delete;
  NamingBinder& operator=(const NamingBinder&) = delete;

  /// Binds obj under every path on every reachable server; returns what was bound. A path that
  /// refers to another component that answers is taken with a console warning and remembered;
  /// one that refers to an object that does not answer is replaced quietly.
  std::vector<BoundName> bind(const std::vector<std::string>& paths, CORBA::Object_ptr obj);

  /// The periodic look at every server, for names of obj that have. Binds what a server that
  /// was down or has lost its state (the context above the name is gone) lacks; with
  /// rebindLost, also names of ours that were removed or now refer to an object that does not
  /// answer. Leaves a name that refers to another live component alone. What it finds is
  /// logged once per state, never on the console. Returns every name it bound.
  std::vector<BoundName> refresh(const std::vector<std::string>& paths, CORBA::Object_ptr obj,
                                 const std::vector<BoundName>& have, bool rebindLost);

  /// For each name that still refers to the object bound there: binds it back to the component
  /// it was taken from if that one answers, else unbinds it. Names that refer to anything else
  /// are left alone; a server that cannot be reached is skipped.
  void unbind(const std::vector<BoundName>& names);

private:
  /// Who a path refers to on one server.
  enum class Holder {
    Ours,            // our object
    Removed,         // nothing, though the context that would hold it is there
    ContextMissing,  // a context above it is gone: the server has lost its state
    Other,           // another object, not asked yet whether it answers
    LiveOther,       // another object, and it answers
    DeadOther,       // another object that does not answer
    Blocked,         // cannot hold a binding (a component of the path is no context, ...)
  };
  struct Server {
    std::string address;
    std::shared_ptr<CorbaNaming> naming;  // replaced when the server stops answering
    bool warned = false;
  };
  using Deadline = std::chrono::steady_clock::time_point;

  /// The server's naming client if it answers now; null otherwise, with one warning.
  std::shared_ptr<CorbaNaming> reach(std::size_t index);
  /// Drops a client whose server failed, so the next bind starts afresh; warns once.
  void forget(std::size_t index, const std::shared_ptr<CorbaNaming>& failed);
  std::shared_ptr<CorbaNaming> current(std::size_t index);
  /// Who path refers to; for Other, the object found in other.
  Holder probe(const CorbaNaming& naming, const std::string& path, CORBA::Object_ptr obj,
               Deadline deadline, CORBA::Object_var& other) const;
  /// probe(), with Other told apart into LiveOther and DeadOther.
  Holder probeLiveness(const CorbaNaming& naming, const std::string& path, CORBA::Object_ptr obj,
                       Deadline deadline, CORBA::Object_var& other) const;
  /// rebind of path to obj, again while the connection breaks and the deadline allows.
  void rebind(const CorbaNaming& naming, const std::string& path, CORBA::Object_ptr obj,
              Deadline deadline) const;
  /// Binds every path on server index at start-up; stops at the first failure of the server.
  void bindOn(std::size_t index, const std::vector<std::string>& paths, CORBA::Object_ptr obj,
              std::vector<BoundName>& bound);
  void refreshOn(std::size_t index, const std::vector<std::string>& paths, CORBA::Object_ptr obj,
                 const std::vector<BoundName>& have, bool rebindLost,
                 std::vector<BoundName>& bound);
  /// One server's part of a refresh: which one, its client, and what is bound there.
  struct RefreshTarget {
    std::size_t index;
    const CorbaNaming& naming;
    const std::string& address;
    CORBA::Object_ptr obj;
    Deadline deadline;
  };
  /// What a refresh does about one path, given who holds it: keeps it, binds it again, or says
  /// once why it is left as it is. ours: the path was bound by us before.
  void refreshName(const RefreshTarget& target, const std::string& path, Holder holder, bool ours,
                   bool rebindLost, std::vector<BoundName>& bound);
  /// Unbinds one name; when its server could not be reached or stopped answering, the name is
  /// left as it was and the answer says why.
  std::string unbindOne(const BoundName& name);
  /// Whether this finding about a name was logged last time; remembers it for next time.
  bool alreadyReported(std::size_t index, const std::string& path, Holder holder);
  /// What was last logged about path on that server, if anything.
  std::optional<Holder> lastReported(std::size_t index, const std::string& path);

  CORBA::ORB_var m_orb;
  std::function<void(const std::string&)> m_consoleWarning;
  // Guards m_servers' clients and warned flags, m_reported and m_firstBindDone: components are
  // bound on the main thread and unbound on ORB threads (remote exit) and the manager's loop.
  // Remote calls run outside it.
  std::mutex m_mutex;
  std::vector<Server> m_servers;
  std::map<std::pair<std::size_t, std::string>, Holder> m_reported;
  bool m_firstBindDone = false;  // until then, a server that cannot be reached is a console line
};

}  // namespace detail
}  // namespace RTC
