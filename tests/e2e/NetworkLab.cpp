// SPDX-License-Identifier: Apache-2.0
// Builds and removes the namespaces of NetworkLab with iproute2; see NetworkLab.h.
#include "NetworkLab.h"

#include <ChildProcess.h>

#include <unistd.h>

#include <chrono>
#include <iostream>

namespace tolvan::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds IpDeadline = 30s;
constexpr const char* Bridge = "br0";
// Each namespace's end of its link to the bridge.
constexpr const char* HostLink = "eth0";

}  // namespace

NetworkLab::NetworkLab(int count, std::filesystem::path logDir) : m_logDir(std::move(logDir)) {
  for (int i = 1; i <= count; ++i) {
    m_names.push_back("tolvan-" + std::to_string(::getpid()) + "-ns" + std::to_string(i));
  }
}

NetworkLab::~NetworkLab() {
  for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
    std::string error;
    if (!run({"ip", "netns", "delete", *it}, error)) {
      std::cerr << "could not delete network namespace " << *it << ": " << error << '\n';
    }
  }
}

std::string NetworkLab::address(int i) const {
  return "192.0.2." + std::to_string(i + 1);
}

bool NetworkLab::setConnected(int i, bool connected, std::string& error) {
  return run({"ip", "-n", name(i), "link", "set", HostLink, connected ? "up" : "down"}, error);
}

std::vector<std::string> NetworkLab::inside(int i, const std::vector<std::string>& argv) const {
  // A host name of its own too: the namespaces share the file system, and an ORB takes a peer
  // whose references carry its own host name for local, reaching it through a Unix socket.
  std::vector<std::string> result{"ip",       "netns",   "exec",
                                  name(i),    "unshare", "--uts",
                                  "sh",       "-c",      "hostname \"$0\" && exec \"$@\"",
                                  hostName(i)};
  result.insert(result.end(), argv.begin(), argv.end());
  return result;
}

bool NetworkLab::run(const std::vector<std::string>& argv, std::string& error) {
  test::ChildProcess ip(argv, m_logDir);
  const std::optional<int> status = ip.waitForExit(IpDeadline);
  if (status && test::exitedWith(*status, 0)) {
    return true;
  }
  error = ip.commandLine() + ": " + (status ? test::describeStatus(*status) : "did not finish") +
          "\n" + ip.stderrText();
  return false;
}

bool NetworkLab::create(std::string& error) {
  for (const auto& ns : m_names) {
    if (!run({"ip", "netns", "add", ns}, error)) {
      return false;
    }
    m_made.push_back(ns);
    if (!run({"ip", "-n", ns, "link", "set", "lo", "up"}, error)) {
      return false;
    }
  }
  // Links are made inside the namespaces: nothing is ever added to the machine's own network.
  const std::string& hub = m_names.front();
  if (!run({"ip", "-n", hub, "link", "add", Bridge, "type", "bridge"}, error) ||
      !run({"ip", "-n", hub, "addr", "add", address(0) + "/24", "dev", Bridge}, error) ||
      !run({"ip", "-n", hub, "link", "set", Bridge, "up"}, error)) {
    return false;
  }
  for (std::size_t i = 1; i < m_names.size(); ++i) {
    const std::string hubSide = "to-ns" + std::to_string(i + 1);
    const std::string hostSide = HostLink;
    if (!run({"ip", "-n", hub, "link", "add", hubSide, "type", "veth", "peer", "name", hostSide,
              "netns", m_names[i]},
             error) ||
        !run({"ip", "-n", hub, "link", "set", hubSide, "master", Bridge}, error) ||
        !run({"ip", "-n", hub, "link", "set", hubSide, "up"}, error) ||
        !run({"ip", "-n", m_names[i], "addr", "add", address(static_cast<int>(i)) + "/24", "dev",
              hostSide},
             error) ||
        !run({"ip", "-n", m_names[i], "link", "set", hostSide, "up"}, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace tolvan::e2e
