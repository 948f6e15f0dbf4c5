// SPDX-License-Identifier: Apache-2.0
// Binds and unbinds components on every configured name server.
#pragma once

#include "ComponentRegistry.h"

#include <rtm/CorbaNaming.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RTC {
namespace detail {

/// The name servers of corba.nameservers. One that cannot be reached gets one warning in the log
/// and is tried again on the next bind; the component runs anyway.
class NamingBinder {
public:
  NamingBinder(CORBA::ORB_ptr orb, const std::string& nameServers);
  NamingBinder(const NamingBinder&) = delete;
  NamingBinder& operator=(const NamingBinder&) = delete;

  /// Binds obj under every path on every reachable server; returns what was bound.
  std::vector<BoundName> bind(const std::vector<std::string>& paths, CORBA::Object_ptr obj);
  /// Binds obj under paths on every server that holds none of have yet and answers now.
  std::vector<BoundName> bindWhereMissing(const std::vector<std::string>& paths,
                                          CORBA::Object_ptr obj,
                                          const std::vector<BoundName>& have);
  /// Unbinds the names; a server that has gone away is skipped.
  void unbind(const std::vector<BoundName>& names);

private:
  struct Server {
    std::string address;
    std::shared_ptr<CorbaNaming> naming;  // replaced when the server stops answering
    bool warned = false;
  };
  /// The server's naming client if it answers now; null otherwise, with one warning.
  std::shared_ptr<CorbaNaming> reach(std::size_t index);
  /// Drops a client whose server failed, so the next bind starts afresh; warns once.
  void forget(std::size_t index, const std::shared_ptr<CorbaNaming>& failed);
  std::shared_ptr<CorbaNaming> current(std::size_t index);
  /// Binds every path on server index; stops at the first failure of the server itself.
  void bindOn(std::size_t index, const std::vector<std::string>& paths, CORBA::Object_ptr obj,
              std::vector<BoundName>& bound);

  CORBA::ORB_var m_orb;
  // Guards m_servers' clients and warned flags: components are bound on the main thread and
  // unbound on ORB threads (remote exit) and the manager's loop. Remote calls run outside it.
  std::mutex m_mutex;
  std::vector<Server> m_servers;
};

}  // namespace detail
}  // namespace RTC
