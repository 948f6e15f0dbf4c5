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

/// --nameserver if given, else $TOLVAN_NAMESERVER when set and not blank, split at commas;
/// empty when neither names one.
std::vector<std::string> nameServersGiven(const CommandLine& commandLine);

/// How a tool bounds its remote calls: by --call-timeout when given, else by the tool's own
/// fallback unless the user set the ORB's clientCallTimeOutPeriod (as -ORB option or in
/// corba.args), which then holds.
class ToolCallBound {
public:
  ToolCallBound(const CommandLine& commandLine, const coil::Properties& config);
  /// Sets the bound on every remote call of the process, so a peer that hangs cannot hang the
  /// tool.
  void apply(std::chrono::milliseconds fallback) const;
  /// Whether the user set it: --call-timeout, or the ORB's clientCallTimeOutPeriod.
  bool userSet() const { return m_userSet; }
  /// --call-timeout, when given.
  std::optional<std::chrono::milliseconds> given() const { return m_given; }

private:
  std::optional<std::chrono::milliseconds> m_given;
  bool m_userSet = false;
};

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
  void limitCallTime(std::chrono::milliseconds fallback) const { m_callBound.apply(fallback); }
  /// Whether the user set the bound of the calls: --call-timeout, or the ORB's
  /// clientCallTimeOutPeriod.
  bool userCallTimeout() const { return m_callBound.userSet(); }
  /// --call-timeout, when given.
  std::optional<std::chrono::milliseconds> callTimeout() const { return m_callBound.given(); }

private:
  ArgvBuffer m_args;
  RTC::ClientRuntime m_runtime;
  std::vector<std::string> m_nameServers;
  ToolCallBound m_callBound;
  bool m_ok = false;
};

}  // namespace tolvan::tools
