// SPDX-License-Identifier: Apache-2.0
// The runtime of rtc-send --serve: a manager, since the tool then hosts a component of its own.
#include "ComponentHost.h"

#include "ToolRuntime.h"

#include <string>
#include <vector>

namespace tolvan::tools {

namespace {

// The name servers as the other tools find them: --nameserver, else TOLVAN_NAMESERVER; else
// the configuration's corba.nameservers, which the manager reads itself.
std::vector<std::string> hostArguments(const CommandLine& commandLine) {
  std::vector<std::string> args = commandLine.managerArguments();
  std::string servers;
  for (const std::string& server : nameServersGiven(commandLine)) {
    servers += (servers.empty() ? "" : ",") + server;
  }
  if (!servers.empty()) {
    args.insert(args.end(), {"--nameserver", servers});
  }
  return args;
}

}  // namespace

ComponentHost::ComponentHost(const CommandLine& commandLine)
    : m_args(hostArguments(commandLine)),
      m_manager(RTC::Manager::init(m_args.argc(), m_args.argv())),
      m_callBound(commandLine, m_manager->getConfig()) {
  m_ok = m_manager->activateManager();
  if (m_ok) {
    m_manager->runManager(true);
  }
}

ComponentHost::~ComponentHost() {
  m_manager->shutdown();
}

}  // namespace tolvan::tools
