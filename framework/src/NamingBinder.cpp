// SPDX-License-Identifier: Apache-2.0
// Name-service registration of components, tolerant of servers that are down.
#include "NamingBinder.h"

#include "Logger.h"

#include <coil/stringutil.h>

namespace RTC {
namespace detail {

NamingBinder::NamingBinder(CORBA::ORB_ptr orb, const std::string& nameServers)
    : m_orb(CORBA::ORB::_duplicate(orb)) {
  for (const std::string& address : coil::split(nameServers, ",", true)) {
    Server server;
    server.address = address;
    server.naming = std::make_unique<CorbaNaming>(orb, address.c_str());
    m_servers.push_back(std::move(server));
  }
}

CorbaNaming* NamingBinder::reach(Server& server) {
  if (server.naming->isInitialized()) {
    return server.naming.get();
  }
  std::string why;
  if (server.naming->init(&why)) {
    server.warned = false;
    return server.naming.get();
  }
  if (!server.warned) {
    server.warned = true;
    RTC_LOG(LogLevel::Warn, "naming",
            "name server " << server.address << " cannot be reached (" << why
                           << "); components are not registered there");
  }
  return nullptr;
}

std::vector<BoundName> NamingBinder::bind(const std::vector<std::string>& paths,
                                          CORBA::Object_ptr obj) {
  std::vector<BoundName> bound;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (std::size_t i = 0; i < m_servers.size(); ++i) {
    Server& server = m_servers[i];
    for (const std::string& path : paths) {
      CorbaNaming* naming = reach(server);
      if (naming == nullptr) {
        break;
      }
      try {
        naming->rebindByString(path.c_str(), obj);
        bound.push_back(BoundName{i, path});
        RTC_LOG(LogLevel::Info, "naming", "bound " << path << " on " << server.address);
      } catch (const CORBA::SystemException& e) {
        // The server went away since it was reached: warn once and retry it next time.
        RTC_LOG(LogLevel::Warn, "naming",
                "binding " << path << " on " << server.address << " failed: " << e._name());
        server.naming = std::make_unique<CorbaNaming>(m_orb.in(), server.address.c_str());
        server.warned = true;
        break;
      } catch (const CORBA::UserException& e) {
        RTC_LOG(LogLevel::Warn, "naming",
                "binding " << path << " on " << server.address << " refused: " << e._name());
      }
    }
  }
  return bound;
}

void NamingBinder::unbind(const std::vector<BoundName>& names) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const BoundName& name : names) {
    if (name.server >= m_servers.size()) {
      continue;
    }
    Server& server = m_servers[name.server];
    if (!server.naming->isInitialized()) {
      continue;
    }
    try {
      server.naming->unbind(name.path.c_str());
      RTC_LOG(LogLevel::Info, "naming", "unbound " << name.path << " on " << server.address);
    } catch (const CORBA::Exception& e) {
      RTC_LOG(LogLevel::Warn, "naming",
              "unbinding " << name.path << " on " << server.address << " failed: " << e._name());
    }
  }
}

}  // namespace detail
}  // namespace RTC
