// SPDX-License-Identifier: Apache-2.0
// The runtime behind one run of a tool: the configuration and the ORB made from its command line.
#pragma once

#include "CommandLine.h"

#include <rtm/ClientRuntime.h>

#include <omniORB4/CORBA.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvan::tools {

/// Reads the configuration from CommandLine::managerArguments() as the runtime reads it and
/// starts the ORB, which serves on its own threads; the destructor shuts it down. No manager:
/// a tool that only calls others keeps the signals and standard error as they are.
class ToolRuntime {
public:
  /// Starts the ORB and activates its POA; false from ok() when activation failed.
  explicit ToolRuntime(const CommandLine& commandLine);
  ~ToolRuntime();
  ToolRuntime(const ToolRuntime&) = delete;
  ToolRuntime& operator=(const ToolRuntime&) = delete;

  /// Whether the ORB came up.
  bool ok() const { return m_ok; }
  /// Not owned by the caller.
  CORBA::ORB_ptr orb() const;
  /// The configuration the tool runs with (defaults, file, -o).
  const coil::Properties& config() const { return m_runtime.config(); }
  /// The root POA; not owned by the caller.
  PortableServer::POA_ptr poa() const;
  /// --nameserver if given, else $TOLVAN_NAMESERVER when set and not blank, else
  /// corba.nameservers of the configuration, split at commas.
  const std::vector<std::string>& nameServers() const { return m_nameServers; }
  /// Bounds every remote call, so a peer that hangs cannot hang the tool: by --call-timeout
  /// when given, else by fallback unless the user set the ORB's clientCallTimeOutPeriod (as
  /// -ORB option or in corba.args).
  void limitCallTime(std::chrono::milliseconds fallback) const;
  /// Whether the user set the bound of the calls: --call-timeout, or the ORB's
  /// clientCallTimeOutPeriod.
  bool userCallTimeout() const { return m_userCallTimeout; }
  /// --call-timeout, when given.
  std::optional<std::chrono::milliseconds> callTimeout() const { return m_callTimeout; }

private:
  ArgvBuffer m_args;
  RTC::ClientRuntime m_runtime;
  std::vector<std::string> m_nameServers;
  bool m_ok = false;
  bool m_userCallTimeout = false;
  std::optional<std::chrono::milliseconds> m_callTimeout;  // --call-timeout
};

/// Whether the user set the ORB's clientCallTimeOutPeriod, as -ORB option or in corba.args of
/// config; then the tools leave the ORB's call time-out alone.
bool userSetCallTimeout(const CommandLine& commandLine, const coil::Properties& config);

}  // namespace tolvan::tools
