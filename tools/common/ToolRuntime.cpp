// SPDX-License-Identifier: Apache-2.0
// The runtime behind one run of a tool: the configuration and the ORB made from its command line.
#include "ToolRuntime.h"

#include <omniORB4/omniORB.h>

namespace tolvan::tools {

namespace {

constexpr const char* CallTimeoutOption = "clientCallTimeOutPeriod";

}  // namespace

ToolRuntime::ToolRuntime(const CommandLine& commandLine)
    : m_args(commandLine.managerArguments()), m_runtime(m_args.argc(), m_args.argv()) {
  m_nameServers = commandLine.nameServers();
  if (m_nameServers.empty()) {
    m_nameServers = splitNameServers(m_runtime.config().getProperty("corba.nameservers"));
  }
  m_userCallTimeout = userSetCallTimeout(commandLine, m_runtime.config());
  m_ok = m_runtime.activate();
}

ToolRuntime::~ToolRuntime() = default;

void ToolRuntime::limitCallTime(std::chrono::milliseconds limit) const {
  if (!m_userCallTimeout) {
    omniORB::setClientCallTimeout(static_cast<CORBA::ULong>(limit.count()));
  }
}

CORBA::ORB_ptr ToolRuntime::orb() const {
  return m_runtime.orb();
}

PortableServer::POA_ptr ToolRuntime::poa() const {
  return m_runtime.poa();
}

bool userSetCallTimeout(const CommandLine& commandLine, const coil::Properties& config) {
  for (const auto& arg : commandLine.managerArguments()) {
    if (arg.find(CallTimeoutOption) != std::string::npos) {
      return true;
    }
  }
  return config.getProperty("corba.args").find(CallTimeoutOption) != std::string::npos;
}

}  // namespace tolvan::tools
