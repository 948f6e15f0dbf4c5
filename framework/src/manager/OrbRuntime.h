// SPDX-License-Identifier: Apache-2.0
// The process's ORB and root POA, made from the configuration and shut down once.
#pragma once

#include "manager/UnixEndpoint.h"

#include <coil/Properties.h>
#include <omniORB4/CORBA.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RTC {
namespace detail {

/// Owns the ORB and the root POA for the process.
class OrbRuntime {
public:
  /// Raises the soft descriptor limit to the hard one, routes the ORB's messages to the log and
  /// initialises the ORB with runtimeDefaults() and buildOrbArguments(config, orbArgs); throws
  /// CORBA exceptions, after writing what the ORB said about them to standard error.
  OrbRuntime(const coil::Properties& config, const std::vector<std::string>& orbArgs,
             const std::string& program);
  ~OrbRuntime();
  OrbRuntime(const OrbRuntime&) = delete;
  OrbRuntime& operator=(const OrbRuntime&) = delete;

  CORBA::ORB_ptr orb() const { return m_orb.in(); }
  PortableServer::POA_ptr poa() const { return m_poa.in(); }
  /// Lets the POA dispatch requests.
  void activate();
  /// Waits for calls in progress, then destroys the ORB; later calls do nothing. Must not run
  /// inside an upcall.
  void shutdown();

  /// The ORB_init options the runtime gives before any of the user's (which win): UTF-8 as the
  /// native char code set, incoming connections closed after 30 s idle or with a request that
  /// never finishes arriving, a thread for each connection up to the descriptor limit (at most
  /// 65,536; the thread pool beyond that).
  static std::vector<std::string> runtimeDefaults();

  /// The ORB_init options for corba.endpoints (or the older corba.endpoint), corba.args (split
  /// at blanks outside quotes) and the command line's -ORB options, in that order; with
  /// unixSocketPath, a Unix-domain endpoint there first (and the TCP endpoint the ORB would have
  /// chosen, when nothing chooses one).
  static std::vector<std::string> buildOrbArguments(const coil::Properties& config,
                                                    const std::vector<std::string>& orbArgs,
                                                    const std::string& unixSocketPath = {});
  /// The master manager's endpoint (corba.master_manager as giop:tcp:HOST:PORT) when the
  /// process is the master (manager.is_master, with its servant), else empty.
  static std::string masterEndpoint(const coil::Properties& config);
  /// corba.endpoint_unix: whether to listen on a Unix-domain socket too (default YES).
  static bool unixEndpointWanted(const coil::Properties& config);
  /// The Unix-domain socket's path, empty when there is none; for the log.
  std::string unixSocketPath() const { return m_unixEndpoint ? m_unixEndpoint->path() : ""; }
  /// Why there is no Unix-domain socket though one was wanted, else empty.
  std::string unixEndpointError() const { return m_unixEndpoint ? m_unixEndpoint->error() : ""; }

private:
  std::unique_ptr<UnixEndpoint> m_unixEndpoint;  // before m_args, which names its path
  std::vector<std::string> m_args;               // ORB_init may keep pointers into its argv
  CORBA::ORB_var m_orb;
  PortableServer::POA_var m_poa;
  std::mutex m_shutdownMutex;  // guards m_down: shutdown() may race between threads
  bool m_down = false;
};

}  // namespace detail
}  // namespace RTC
