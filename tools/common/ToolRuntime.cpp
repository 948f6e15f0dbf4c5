// SPDX-License-Identifier: Apache-2.0
// The runtime behind one run of a tool: the configuration and the ORB made from its command line.
#include "ToolRuntime.h"

#include "util/RemoteCallLimit.h"

#include <cstdlib>

namespace tolvan::tools {

namespace {

constexpr const char* CallTimeoutOption = "clientCallTimeOutPeriod";

}  // namespace

ToolRuntime::ToolRuntime(const CommandLine& commandLine)
    : m_args(commandLine.managerArguments()), m_runtime(m_args.argc(), m_args.argv()) {
  m_nameServers = commandLine.nameServers();
  if (m_nameServers.empty()) {
    const char* fromEnvironment = std::getenv(NameServerEnvironment);
    m_nameServers = splitNameServers(fromEnvironment != nullptr ? fromEnvironment : "");
  }
  if (m_nameServers.empty()) {
    m_nameServers = splitNameServers(m_runtime.config().getProperty("corba.nameservers"));
  }
  m_callTimeout = commandLine.callTimeout();
  m_userCallTimeout = m_callTimeout.has_value() || userSetCallTimeout(commandLine, m_runtime.config());
  m_ok = m_runtime.activate();
}

ToolRuntime::~ToolRuntime() = default;

void ToolRuntime::limitCallTime(std::chrono::milliseconds fallback) const {
  if (m_callTimeout) {
    RTC::detail::RemoteCallLimit::boundEveryCall(*m_callTimeout);
  } else if (!m_userCallTimeout) {
    RTC::detail::RemoteCallLimit::boundEveryCall(fallback);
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
