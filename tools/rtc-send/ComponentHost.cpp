// SPDX-License-Identifier: Apache-2.0
// The runtime of rtc-send --serve: a manager, since the tool then hosts a component of its own.
#include "ComponentHost.h"

#include "ToolRuntime.h"

#include "util/RemoteCallLimit.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace tolvan::tools {

namespace {

// The name servers as the other tools find them: --nameserver, else TOLVAN_NAMESERVER; else
// the configuration's corba.nameservers, which the manager reads itself.
std::vector<std::string> hostArguments(const CommandLine& commandLine) {
  std::vector<std::string> args = commandLine.managerArguments();
  std::vector<std::string> given = commandLine.nameServers();
  if (given.empty()) {
    const char* fromEnvironment = std::getenv(NameServerEnvironment);
    given = splitNameServers(fromEnvironment != nullptr ? fromEnvironment : "");
  }
  std::string servers;
  for (const std::string& server : given) {
    servers += (servers.empty() ? "" : ",") + server;
  }
  if (!servers.empty()) {
    args.insert(args.end(), {"--nameserver", servers});
  }
  return args;
}

}  // namespace

ComponentHost::ComponentHost(const CommandLine& commandLine) : m_args(hostArguments(commandLine)) {
  m_manager = RTC::Manager::init(m_args.argc(), m_args.argv());
  m_callTimeout = commandLine.callTimeout();
  m_userCallTimeout = userSetCallTimeout(commandLine, m_manager->getConfig());
  m_ok = m_manager->activateManager();
  if (m_ok) {
    m_manager->runManager(true);
  }
}

ComponentHost::~ComponentHost() {
  m_manager->shutdown();
}

void ComponentHost::limitCallTime(std::chrono::milliseconds fallback) const {
  if (m_callTimeout) {
    RTC::detail::RemoteCallLimit::boundEveryCall(*m_callTimeout);
  } else if (!m_userCallTimeout) {
    RTC::detail::RemoteCallLimit::boundEveryCall(fallback);
  }
}

}  // namespace tolvan::tools
