// SPDX-License-Identifier: Apache-2.0
// Network namespaces on one bridge, so a test can run programs as if on separate hosts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvan::e2e {

/// A few network namespaces joined on one bridge in 192.0.2.0/24 (TEST-NET-1, reserved for
/// documentation: nothing outside the namespaces ever sees this traffic).
///
/// Namespace i (from 0) is "tolvan-<pid>-ns<i+1>" with address 192.0.2.<i+1> and that name as
/// its host name (a UTS namespace of each program's own); the bridge lives
/// in namespace 0. The destructor deletes every namespace made, and with them their links,
/// whether create() succeeded or not. Needs root and iproute2.
class NetworkLab {
public:
  /// count: how many namespaces; logDir: where the ip commands' output goes.
  NetworkLab(int count, std::filesystem::path logDir);
  ~NetworkLab();
  NetworkLab(const NetworkLab&) = delete;
  NetworkLab& operator=(const NetworkLab&) = delete;

  /// Makes the namespaces, links and addresses; false with the failing command's output in
  /// error when it cannot (no privilege, no netns or bridge support).
  bool create(std::string& error);

  /// The address of namespace i.
  std::string address(int i) const;
  /// The name of namespace i.
  const std::string& name(int i) const { return m_names.at(static_cast<std::size_t>(i)); }
  /// The host name programs in namespace i see.
  const std::string& hostName(int i) const { return name(i); }
  /// argv that runs argv inside namespace i, under hostName(i) (as its own PID, so signals
  /// reach the program).
  std::vector<std::string> inside(int i, const std::vector<std::string>& argv) const;

  /// Cuts namespace i off from the others (connected false: its link goes down) or joins it
  /// again; false with the command's output in error when that fails.
  bool setConnected(int i, bool connected, std::string& error);

private:
  bool run(const std::vector<std::string>& argv, std::string& error);

  std::filesystem::path m_logDir;
  std::vector<std::string> m_names;
  std::vector<std::string> m_made;  // namespaces that exist and must be deleted
};

}  // namespace tolvan::e2e
