// SPDX-License-Identifier: Apache-2.0
// The runtime behind one run of a tool: the manager made from the tool's command line.
#pragma once

#include "CommandLine.h"

#include <omniORB4/CORBA.h>

#include <chrono>
#include <string>
#include <vector>

namespace tolvan::tools {

/// Starts the manager from CommandLine::managerArguments() (so the configuration is read as
/// the runtime reads it), activates it and lets the ORB serve on its own threads; the
/// destructor shuts it down.
class ToolRuntime {
public:
  /// Initialises and activates the manager; false from ok() when activation failed.
  explicit ToolRuntime(const CommandLine& commandLine);
  ~ToolRuntime();
  ToolRuntime(const ToolRuntime&) = delete;
  ToolRuntime& operator=(const ToolRuntime&) = delete;

  /// Whether the manager came up.
  bool ok() const { return m_ok; }
  /// The manager's ORB; not owned by the caller.
  CORBA::ORB_ptr orb() const;
  /// The manager's root POA; not owned by the caller.
  PortableServer::POA_ptr poa() const;
  /// --nameserver if given, else corba.nameservers of the configuration, split at commas.
  const std::vector<std::string>& nameServers() const { return m_nameServers; }
  /// Bounds every remote call, so a peer that hangs cannot hang the tool; does nothing when
  /// the user set the ORB's clientCallTimeOutPeriod (as -ORB option or in corba.args).
  void limitCallTime(std::chrono::milliseconds limit) const;
  /// Whether the user set the ORB's clientCallTimeOutPeriod.
  bool userCallTimeout() const { return m_userCallTimeout; }

private:
  ArgvBuffer m_args;
  CORBA::ORB_var m_orb;
  PortableServer::POA_var m_poa;
  std::vector<std::string> m_nameServers;
  bool m_ok = false;
  bool m_userCallTimeout = false;
};

}  // namespace tolvan::tools
