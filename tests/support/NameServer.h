// SPDX-License-Identifier: Apache-2.0
// A private naming service (omniNames) for one test, on 127.0.0.1 and a free port.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "ChildProcess.h"

namespace tolvan::test {

/// A private omniNames on 127.0.0.1, on a free port, with its own data and log folder.
///
/// The constructor returns once the service answers a listing, and throws std::runtime_error
/// with omniNames' error log if it never does. A server that happens to be running already is
/// never used. The destructor stops it by SIGTERM to its PID (SIGKILL if it lingers) and reaps it.
class NameServer {
public:
  /// Starts the server with its files under workDir (made if missing).
  explicit NameServer(const std::filesystem::path& workDir);
  /// Starts the server on exactly port (for tests of a server that comes up late); throws if
  /// the port is taken.
  NameServer(const std::filesystem::path& workDir, int port);
  ~NameServer();
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;

  /// The TCP port the service listens on.
  int port() const { return m_port; }
  /// "127.0.0.1:<port>".
  std::string address() const;
  /// "corba.nameservers:127.0.0.1:<port>", an -o argument for the component.
  std::string nameserversOption() const;
  /// "NameService=corbaloc::127.0.0.1:<port>/NameService", an -ORBInitRef argument.
  std::string initRef() const;
  /// The PID of omniNames.
  pid_t pid() const { return m_process->pid(); }
  /// The folder holding omniNames' data files, its error log and its output.
  const std::filesystem::path& dataDir() const { return m_dataDir; }
  /// omniNames' error log so far, for failure messages.
  std::string errorLog() const;

  /// Stops the server with signal and starts it again on the same port, on its own data
  /// (keepData) or on an empty data folder, as a restart that lost the server's state; throws
  /// like the constructor if it does not come back.
  void restart(int signal, bool keepData);

  /// Output of `nameclt list <path>`, as a user would see the bindings; throws
  /// std::runtime_error with nameclt's stderr if it fails.
  std::string list(const std::string& path = "") const;

private:
  void startWithRetries(const std::filesystem::path& workDir, int attempts);
  /// Starts omniNames on m_port with its data in m_dataDir.
  bool start(std::string& failure);

  int m_requestedPort = 0;  // 0: any free port
  int m_restarts = 0;

  std::filesystem::path m_dataDir;
  int m_port = 0;
  std::unique_ptr<ChildProcess> m_process;
};

/// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, then closed).
int freeLoopbackPort();

}  // namespace tolvan::test
