// SPDX-License-Identifier: Apache-2.0
// Name-service registration of components, tolerant of servers that are down.
#include "NamingBinder.h"

#include "Logger.h"
#include "RemoteCallLimit.h"

#include <coil/stringutil.h>

#include <algorithm>

namespace RTC {
namespace detail {

// Registers object references under path names on a comma-separated list of name servers and takes
// them off again, logging CORBA failures on the way. Both bind calls go server by server through
// bindOn, which gets a live client from reach and hands a failed one to forget. The returned
// BoundName entries carry the server's index in m_servers, and unbind later uses that index to
// find the server. The list keeps its size and addresses after construction, so these are read
// without the mutex; the clients and warned flags change and are touched only under it.
NamingBinder::NamingBinder(CORBA::ORB_ptr orb, const std::string& nameServers)
    : m_orb(CORBA::ORB::_duplicate(orb)) {
  for (const std::string& address : coil::split(nameServers, ",", true)) {
    m_servers.push_back(
        Server{address, std::make_shared<CorbaNaming>(orb, address.c_str()), false});
  }
}

// Returns a shared_ptr copy, so a caller can go on using its client after another thread has
// replaced the one in m_servers.
std::shared_ptr<CorbaNaming> NamingBinder::current(std::size_t index) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_servers[index].naming;
}

std::shared_ptr<CorbaNaming> NamingBinder::reach(std::size_t index) {
  std::shared_ptr<CorbaNaming> naming = current(index);
  if (naming->isInitialized()) {
    return naming;
  }
  // A fresh client per attempt: init() is not safe against concurrent use of the same one.
  auto attempt = std::make_shared<CorbaNaming>(m_orb.in(), m_servers[index].address.c_str());
  std::string why;
  const bool reached = attempt->init(&why);
  // Locked only after init() has returned, so a slow server does not block threads working with
  // the others. If two threads connect at once, the later one's client stays in the list and each
  // still returns its own.
  std::lock_guard<std::mutex> lock(m_mutex);
  Server& server = m_servers[index];
  if (reached) {
    server.naming = attempt;
    server.warned = false;
    return attempt;
  }
  if (!server.warned) {
    server.warned = true;
    RTC_LOG(LogLevel::Warn, "naming",
            "name server " << server.address << " cannot be reached (" << why
                           << "); components are not registered there");
  }
  return nullptr;
}

void NamingBinder::forget(std::size_t index, const std::shared_ptr<CorbaNaming>& failed) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Server& server = m_servers[index];
  // Another thread may have put in a new client since this one failed; that one must stay.
  if (server.naming == failed) {
    server.naming = std::make_shared<CorbaNaming>(m_orb.in(), server.address.c_str());
  }
  // The caller has already logged the failure, so reach stays silent about this server until a
  // connection succeeds and clears the flag.
  server.warned = true;
}

void NamingBinder::bindOn(std::size_t index, const std::vector<std::string>& paths,
                          CORBA::Object_ptr obj, std::vector<BoundName>& bound) {
  const std::string& address = m_servers[index].address;  // fixed after construction
  for (const std::string& path : paths) {
    std::shared_ptr<CorbaNaming> naming = reach(index);
    if (!naming) {
      return;
    }
    try {
      naming->rebindByString(path.c_str(), obj);
      // Recorded only once the rebind has returned. With paths a, b, c and a system exception on
      // b, bound gains a alone and c is not tried; with a user exception on b, it gains a and c.
      bound.push_back(BoundName{index, path});
      RTC_LOG(LogLevel::Info, "naming", "bound " << path << " on " << address);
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
  RemoteCallLimit limit;
  std::vector<BoundName> bound;
  for (std::size_t i = 0; i < m_servers.size(); ++i) {
    bindOn(i, paths, obj, bound);
  }
  return bound;
}

std::vector<BoundName> NamingBinder::bindWhereMissing(const std::vector<std::string>& paths,
                                                      CORBA::Object_ptr obj,
                                                      const std::vector<BoundName>& have) {
  RemoteCallLimit limit;
  std::vector<BoundName> bound;
  for (std::size_t i = 0; i < m_servers.size(); ++i) {
    // One name is enough to count a server as known: with two servers and have holding a single
    // name on server 0, only server 1 is tried.
    const bool known = std::any_of(have.begin(), have.end(),
                                   [i](const BoundName& name) { return name.server == i; });
    if (!known) {
      bindOn(i, paths, obj, bound);
    }
  }
  return bound;
}

void NamingBinder::unbind(const std::vector<BoundName>& names) {
  RemoteCallLimit limit;
  for (const BoundName& name : names) {
    if (name.server >= m_servers.size()) {
      continue;
    }
    const std::string& address = m_servers[name.server].address;
    std::shared_ptr<CorbaNaming> naming = current(name.server);
    // Unlike reach, this makes no attempt to connect: a server without an initialized client is
    // passed over.
    if (!naming->isInitialized()) {
      continue;
    }
    try {
      naming->unbind(name.path.c_str());
      RTC_LOG(LogLevel::Info, "naming", "unbound " << name.path << " on " << address);
    } catch (const CORBA::Exception& e) {
      RTC_LOG(LogLevel::Warn, "naming",
              "unbinding " << name.path << " on " << address << " failed: " << e._name());
    }
  }
}

}  // namespace detail
}  // namespace RTC
