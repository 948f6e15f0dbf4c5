// SPDX-License-Identifier: Apache-2.0
// The runtime behind one run of a tool: the configuration and the ORB made from its command line.
#include "ToolRuntime.h"

#include "util/RemoteCallLimit.h"

#include <cstdlib>

namespace tolvan::tools {

namespace {

// Turns one parsed command line into a started ORB, a list of name servers and a bound on remote
// calls. The runtime is built first because the name servers and the bound may both depend on the
// configuration it has read; activation comes last and its result is kept for ok(). The bound is
// only decided here and takes effect when apply() runs.
constexpr const char* CallTimeoutOption = "clientCallTimeOutPeriod";

// Whether the user set the ORB's clientCallTimeOutPeriod, as -ORB option or in corba.args.
bool userSetOrbCallTimeout(const CommandLine& commandLine, const coil::Properties& config) {
  for (const auto& arg : commandLine.managerArguments()) {
    // A substring search, so the name is found behind its -ORB prefix too.
    if (arg.find(CallTimeoutOption) != std::string::npos) {
      return true;
    }
  }
  return config.getProperty("corba.args").find(CallTimeoutOption) != std::string::npos;
}

}  // namespace

std::vector<std::string> nameServersGiven(const CommandLine& commandLine) {
  std::vector<std::string> servers = commandLine.nameServers();
  if (servers.empty()) {
    const char* fromEnvironment = std::getenv(NameServerEnvironment);
    servers = splitNameServers(fromEnvironment != nullptr ? fromEnvironment : "");
  }
  return servers;
}

ToolCallBound::ToolCallBound(const CommandLine& commandLine, const coil::Properties& config)
    : m_given(commandLine.callTimeout()),
      m_userSet(m_given.has_value() || userSetOrbCallTimeout(commandLine, config)) {}

void ToolCallBound::apply(std::chrono::milliseconds fallback) const {
  // When the user set only the ORB's own option, neither branch runs and that value stays.
  if (m_given) {
    RTC::detail::RemoteCallLimit::boundEveryCall(*m_given);
  } else if (!m_userSet) {
    RTC::detail::RemoteCallLimit::boundEveryCall(fallback);
  }
}

// Members are initialised in the order the header declares them: m_runtime needs m_args, and
// m_callBound needs m_runtime's configuration.
ToolRuntime::ToolRuntime(const CommandLine& commandLine)
    : m_args(commandLine.managerArguments()),
      m_runtime(m_args.argc(), m_args.argv()),
      m_nameServers(nameServersGiven(commandLine)),
      m_callBound(commandLine, m_runtime.config()) {
  if (m_nameServers.empty()) {
    m_nameServers = splitNameServers(m_runtime.config().getProperty("corba.nameservers"));
  }
  m_ok = m_runtime.activate();
}

ToolRuntime::~ToolRuntime() = default;

CORBA::ORB_ptr ToolRuntime::orb() const {
  return m_runtime.orb();
}

PortableServer::POA_ptr ToolRuntime::poa() const {
  return m_runtime.poa();
}

}  // namespace tolvan::tools
