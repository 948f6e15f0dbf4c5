// SPDX-License-Identifier: Apache-2.0
// Name-service registration of components, tolerant of servers that are down or restarted.
#include "naming/NamingBinder.h"

#include "util/Logger.h"
#include "util/RemoteCallLimit.h"

#include <coil/stringutil.h>

#include <algorithm>
#include <thread>

namespace RTC {
namespace detail {

namespace {

using NamingContext = CosNaming::NamingContext;
using namespace std::chrono_literals;

// A server restarted since our last call breaks the connection under that call once; the next
// attempt connects afresh. More attempts would only wait on a server that is really gone.
constexpr int CallAttempts = 3;
constexpr std::chrono::milliseconds RetryPause = 50ms;
// Names that a stop could not unbind are logged one a line up to this many, then counted.
constexpr std::size_t MaxLeftBoundLines = 16;

/// call(), again when it fails with COMM_FAILURE while attempts and the deadline allow.
template <typename Call>
auto retried(std::chrono::steady_clock::time_point deadline, Call call) -> decltype(call()) {
  // Counting starts at 1, so CallAttempts is the total number of calls and not the number of
  // repeats. The loop ends only by returning or throwing.
  for (int attempt = 1;; ++attempt) {
    try {
      return call();
    } catch (const CORBA::COMM_FAILURE&) {
      // The pause is added before comparing, so no time is spent waiting for an attempt that could
      // only start at or after the deadline: with 30 ms left, the exception goes straight to the
      // caller. Exceptions other than COMM_FAILURE are not caught here and reach the caller at
      // once.
      if (attempt >= CallAttempts || std::chrono::steady_clock::now() + RetryPause >= deadline) {
        throw;
      }
    }
    std::this_thread::sleep_for(RetryPause);
  }
}

/// Whether obj's server says it is there, within the calling thread's call limit.
bool answers(CORBA::Object_ptr obj) {
  // A BoundName that displaced nobody carries a nil reference; answering false for it is what
  // sends unbindOne() on to a plain unbind.
  if (CORBA::is_nil(obj)) {
    return false;
  }
  try {
    return !obj->_non_existent();
  } catch (const CORBA::Exception&) {
    return false;  // unreachable, timed out or gone: nobody is served under the name
  }
}

// The deadline is looked at only between attempts in retried(); it does not cut short a call that
// is already waiting.
std::chrono::steady_clock::time_point callDeadline() {
  return std::chrono::steady_clock::now() + PeerAnswerWait;
}

// The object is left out of the comparison: a name counts as had even when the server now refers
// to something else under it.
bool sameName(const BoundName& name, std::size_t server, const std::string& path) {
  return name.server == server && name.path == path;
}

}  // namespace

// No server is contacted here; reach() does that on first use. m_servers keeps its size and order
// from here on, which is why its size and addresses are read without the lock and why a BoundName
// can hold a plain index into it.
NamingBinder::NamingBinder(CORBA::ORB_ptr orb, const std::string& nameServers,
                           std::function<void(const std::string&)> consoleWarning)
    : m_orb(CORBA::ORB::_duplicate(orb)), m_consoleWarning(std::move(consoleWarning)) {
  for (const std::string& address : coil::split(nameServers, ",", true)) {
    m_servers.push_back(
        Server{address, std::make_shared<CorbaNaming>(orb, address.c_str()), false});
  }
}

// Hands out a shared copy, so the client stays alive for a caller in the middle of a remote call
// even if forget() or reach() replaces it meanwhile on another thread.
std::shared_ptr<CorbaNaming> NamingBinder::current(std::size_t index) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_servers[index].naming;
}

std::shared_ptr<CorbaNaming> NamingBinder::reach(std::size_t index) {
  std::shared_ptr<CorbaNaming> naming = current(index);
  // A client initialised earlier is returned without running init() again. A server that died
  // since then is noticed by the caller's next call, whose failure leads to forget().
  if (naming->isInitialized()) {
    return naming;
  }
  // A fresh client per attempt: init() is not safe against concurrent use of the same one.
  auto attempt = std::make_shared<CorbaNaming>(m_orb.in(), m_servers[index].address.c_str());
  std::string why;
  // Runs without the lock, as it waits on the server. Two threads may both get here for one
  // server; the last to succeed leaves its client in m_servers, and each goes on with its own.
  const bool reached = attempt->init(&why);
  std::string consoleLine;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Server& server = m_servers[index];
    if (reached) {
      server.naming = attempt;
      server.warned = false;
      return attempt;
    }
    // Success clears the flag, so each outage is logged once however many binds and refreshes run
    // into it.
    if (!server.warned) {
      server.warned = true;
      RTC_LOG(LogLevel::Warn, "naming",
              "name server " << server.address << " cannot be reached (" << why
                             << "); components are not registered there");
      // The person starting the program is told once; what happens later is the log's.
      if (!m_firstBindDone) {
        consoleLine = "corba.nameservers: name server " + server.address + " cannot be reached (" +
                      why + "); the component runs without a name there until it answers";
      }
    }
  }
  // Called after the lock is released, so a slow callback does not hold up other threads, and one
  // that comes back into this class does not deadlock.
  if (!consoleLine.empty()) {
    m_consoleWarning(consoleLine);
  }
  return nullptr;
}

void NamingBinder::forget(std::size_t index, const std::shared_ptr<CorbaNaming>& failed) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Server& server = m_servers[index];
  // Another thread may already have put a fresh client in place of the failed one; that one is
  // kept. The replacement made here is not initialised, so the next reach() runs init().
  if (server.naming == failed) {
    server.naming = std::make_shared<CorbaNaming>(m_orb.in(), server.address.c_str());
  }
  // The callers have just logged the failure themselves, so a reach() that fails next adds no
  // second warning.
  server.warned = true;
}

// Only user exceptions are turned into a Holder. System exceptions pass through, and the callers
// take them as a failure of the server and not as a finding about the name.
NamingBinder::Holder NamingBinder::probe(const CorbaNaming& naming, const std::string& path,
                                         CORBA::Object_ptr obj, Deadline deadline,
                                         CORBA::Object_var& other) const {
  try {
    other = retried(deadline, [&] { return naming.resolve(path.c_str()); });
  } catch (const NamingContext::NotFound& e) {
    // For a path a/b/c, missing_node with b/c left over means that context b is gone
    // (ContextMissing), while c alone means that only the binding is gone (Removed). With another
    // reason, something that exists is in the way, and creating contexts would not help.
    if (e.why != NamingContext::missing_node) {
      return Holder::Blocked;
    }
    // rest_of_name starts at the first missing component: the leaf alone, or a context too.
    return e.rest_of_name.length() > 1 ? Holder::ContextMissing : Holder::Removed;
  } catch (const CORBA::UserException&) {
    // Includes the InvalidName that toName() throws for a malformed path such as a//b, before the
    // server is asked.
    return Holder::Blocked;
  }
  return other->_is_equivalent(obj) ? Holder::Ours : Holder::Other;
}

NamingBinder::Holder NamingBinder::probeLiveness(const CorbaNaming& naming, const std::string& path,
                                                 CORBA::Object_ptr obj, Deadline deadline,
                                                 CORBA::Object_var& other) const {
  const Holder holder = probe(naming, path, obj, deadline, other);
  if (holder != Holder::Other) {
    return holder;
  }
  // This asks the other object's own server, not the name server. answers() swallows the
  // exceptions, so a holder that hangs or is gone is reported as DeadOther and is not mistaken for
  // a name server failure.
  return answers(other.in()) ? Holder::LiveOther : Holder::DeadOther;
}

void NamingBinder::rebind(const CorbaNaming& naming, const std::string& path, CORBA::Object_ptr obj,
                          Deadline deadline) const {
  // Repeating is harmless: if the first attempt took effect before the connection broke, the
  // second just binds the same object again. Missing contexts above the name are created on the
  // way.
  retried(deadline, [&] { naming.rebindByString(path.c_str(), obj); });
}

bool NamingBinder::alreadyReported(std::size_t index, const std::string& path, Holder holder) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The first finding for a server and path is stored and counts as not reported. Findings of
  // Removed, Removed, LiveOther therefore return false, true, false.
  auto [it, added] = m_reported.try_emplace({index, path}, holder);
  if (added) {
    return false;
  }
  // The new state is stored in either case, so what is compared is the previous finding and not
  // any earlier one.
  return std::exchange(it->second, holder) == holder;
}

std::optional<NamingBinder::Holder> NamingBinder::lastReported(std::size_t index,
                                                               const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_reported.find({index, path});
  if (it == m_reported.end()) {
    return std::nullopt;
  }
  return it->second;
}

void NamingBinder::bindOn(std::size_t index, const std::vector<std::string>& paths,
                          CORBA::Object_ptr obj, std::vector<BoundName>& bound) {
  const std::string& address = m_servers[index].address;  // fixed after construction
  for (const std::string& path : paths) {
    std::shared_ptr<CorbaNaming> naming = reach(index);
    if (!naming) {
      return;
    }
    const Deadline deadline = callDeadline();
    try {
      CORBA::Object_var other;
      const Holder holder = probeLiveness(*naming, path, obj, deadline, other);
      rebind(*naming, path, obj, deadline);
      CORBA::Object_var displaced;
      if (holder == Holder::LiveOther) {
        displaced = other;
      }
      bound.push_back(BoundName{index, path, CORBA::Object::_duplicate(obj), displaced});
      if (holder == Holder::LiveOther) {
        const std::string taken =
            path + " on name server " + address +
            " referred to another component that is running; it cannot be reached under that "
            "name while this one runs, and gets it back when this one stops (to run both, give "
            "each a name of its own: -o 'naming.formats:%h.host_cxt/%n-%p.rtc', %p being the "
            "process id)";
        m_consoleWarning("warning: " + taken);
        RTC_LOG(LogLevel::Warn, "naming", taken);
      } else {
        RTC_LOG(LogLevel::Info, "naming", "bound " << path << " on " << address);
      }
    } catch (const CORBA::SystemException& e) {
      // The server went away since it was reached: retry it next time.
      RTC_LOG(LogLevel::Warn, "naming",
              "binding " << path << " on " << address << " failed: " << e._name());
      forget(index, naming);
      return;
    } catch (const CORBA::UserException& e) {
      RTC_LOG(LogLevel::Warn, "naming",
              "binding " << path << " on " << address << " refused: " << e._name());
    }
  }
}

std::vector<BoundName> NamingBinder::bind(const std::vector<std::string>& paths,
                                          CORBA::Object_ptr obj) {
  // A server that stopped answering must not hold up creation, the manager's loop or a stop.
  RemoteCallLimit limit(RemoteCall::NameServer);
  std::vector<BoundName> bound;
  for (std::size_t i = 0; i < m_servers.size(); ++i) {
    bindOn(i, paths, obj, bound);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_firstBindDone = true;
  return bound;
}

void NamingBinder::refreshOn(std::size_t index, const std::vector<std::string>& paths,
                             CORBA::Object_ptr obj, const std::vector<BoundName>& have,
                             bool rebindLost, std::vector<BoundName>& bound) {
  std::shared_ptr<CorbaNaming> naming = reach(index);
  if (!naming) {
    return;
  }
  const RefreshTarget target{index, *naming, m_servers[index].address, obj, callDeadline()};
  try {
    // Every path is looked at before any is bound: binding one makes the contexts the next
    // one shares, which would hide that the server had lost them.
    std::vector<Holder> holders;
    for (const std::string& path : paths) {
      CORBA::Object_var other;
      holders.push_back(probeLiveness(*naming, path, obj, target.deadline, other));
    }
    for (std::size_t p = 0; p < paths.size(); ++p) {
      const bool ours = std::any_of(have.begin(), have.end(), [&](const BoundName& name) {
        return sameName(name, index, paths[p]);
      });
      refreshName(target, paths[p], holders[p], ours, rebindLost, bound);
    }
  } catch (const CORBA::SystemException& e) {
    RTC_LOG(LogLevel::Warn, "naming",
            "looking at the names on " << target.address << " failed: " << e._name());
    forget(index, naming);
  } catch (const CORBA::UserException& e) {
    RTC_LOG(LogLevel::Warn, "naming", "binding on " << target.address << " refused: " << e._name());
  }
}

void NamingBinder::refreshName(const RefreshTarget& target, const std::string& path, Holder holder,
                               bool ours, bool rebindLost, std::vector<BoundName>& bound) {
  const std::size_t index = target.index;
  const std::string& address = target.address;
  auto bindAgain = [&](const char* why) {
    rebind(target.naming, path, target.obj, target.deadline);
    bound.push_back(BoundName{index, path, CORBA::Object::_duplicate(target.obj), {}});
    alreadyReported(index, path, Holder::Ours);
    RTC_LOG(LogLevel::Info, "naming", "bound " << path << " on " << address << why);
  };
  switch (holder) {
    case Holder::Ours:
      if (!ours) {
        bound.push_back(BoundName{index, path, CORBA::Object::_duplicate(target.obj), {}});
      }
      alreadyReported(index, path, holder);
      break;
    case Holder::ContextMissing:
      bindAgain(ours ? " again: the name server had lost it" : "");
      break;
    case Holder::Removed:
    case Holder::DeadOther:
      if (!ours) {
        bindAgain("");
      } else if (lastReported(index, path) == Holder::LiveOther) {
        // The copy that took the name promised it back; it ended without giving it back
        // (killed, or it found the name taken in turn), so no operator removed it.
        bindAgain(" again: the component that had taken it is gone");
      } else if (rebindLost) {
        bindAgain(holder == Holder::Removed
                      ? " again: it had been removed (naming.update.rebind)"
                      : " again: it referred to an object that does not answer "
                        "(naming.update.rebind)");
      } else if (!alreadyReported(index, path, holder)) {
        RTC_LOG(LogLevel::Info, "naming",
                path << " on " << address
                     << (holder == Holder::Removed
                             ? " was removed; it stays removed"
                             : " refers to an object that does not answer; it stays so")
                     << " (naming.update.rebind: YES would bind it again)");
      }
      break;
    case Holder::LiveOther:
      if (!alreadyReported(index, path, holder)) {
        RTC_LOG(LogLevel::Warn, "naming",
                path << " on " << address
                     << " refers to another component that is running; it is left to it");
      }
      break;
    case Holder::Other:  // probeLiveness told it apart
    case Holder::Blocked:
      if (!alreadyReported(index, path, holder)) {
        RTC_LOG(LogLevel::Warn, "naming",
                path << " on " << address << " cannot hold a binding; it is left as it is");
      }
      break;
  }
}

std::vector<BoundName> NamingBinder::refresh(const std::vector<std::string>& paths,
                                             CORBA::Object_ptr obj,
                                             const std::vector<BoundName>& have, bool rebindLost) {
  RemoteCallLimit limit(RemoteCall::NameServer);
  std::vector<BoundName> bound;
  for (std::size_t i = 0; i < m_servers.size(); ++i) {
    refreshOn(i, paths, obj, have, rebindLost, bound);
  }
  return bound;
}

std::string NamingBinder::unbindOne(const BoundName& name) {
  const std::string& address = m_servers[name.server].address;
  // A client dropped after a failure is made again: the server may be back by now.
  std::shared_ptr<CorbaNaming> naming = reach(name.server);
  if (!naming) {
    return "it cannot be reached";
  }
  const Deadline deadline = callDeadline();
  try {
    CORBA::Object_var other;
    const Holder holder = probe(*naming, name.path, name.object.in(), deadline, other);
    if (holder != Holder::Ours) {
      RTC_LOG(LogLevel::Info, "naming",
              name.path << " on " << address
                        << (holder == Holder::Other ? " now refers to another object: left as it is"
                                                    : " is gone already"));
      return {};
    }
    if (answers(name.displaced.in())) {
      rebind(*naming, name.path, name.displaced.in(), deadline);
      RTC_LOG(LogLevel::Info, "naming",
              "gave " << name.path << " on " << address
                      << " back to the component that held it before");
      return {};
    }
    retried(deadline, [&] { naming->unbind(name.path.c_str()); });
    RTC_LOG(LogLevel::Info, "naming", "unbound " << name.path << " on " << address);
  } catch (const CORBA::SystemException& e) {
    forget(name.server, naming);
    return std::string("it did not answer (") + e._name() + ")";
  } catch (const CORBA::UserException& e) {
    RTC_LOG(LogLevel::Warn, "naming",
            "unbinding " << name.path << " on " << address << " refused: " << e._name());
  }
  return {};
}

void NamingBinder::unbind(const std::vector<BoundName>& names) {
  RemoteCallLimit limit(RemoteCall::NameServer);
  // A server that failed once is not asked again in this call: each further name would wait for
  // it in turn. Every name left behind is told, up to a bound of lines.
  std::vector<std::string> failed(m_servers.size());
  std::size_t leftBound = 0;
  for (const BoundName& name : names) {
    if (name.server >= m_servers.size()) {
      continue;
    }
    std::string& why = failed[name.server];
    if (why.empty()) {
      why = unbindOne(name);
      if (why.empty()) {
        continue;
      }
    }
    if (++leftBound <= MaxLeftBoundLines) {
      RTC_LOG(LogLevel::Warn, "naming",
              "could not unbind " << name.path << " on " << m_servers[name.server].address
                                  << ": " << why << "; the name stays bound there");
    }
  }
  if (leftBound > MaxLeftBoundLines) {
    RTC_LOG(LogLevel::Warn, "naming",
            "could not unbind " << leftBound - MaxLeftBoundLines
                                << " more names: their name servers did not answer");
  }
}

}  // namespace detail
}  // namespace RTC
