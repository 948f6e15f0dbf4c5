// SPDX-License-Identifier: Apache-2.0
// Starts a private omniNames for a test and waits until it answers; see NameServer.h.
#include "NameServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "WaitUntil.h"

namespace tolvan::test {
namespace {

using namespace std::chrono_literals;

// Another process may take the port between our probe and omniNames' bind; then try anew.
constexpr int StartAttempts = 3;
constexpr std::chrono::milliseconds ReadyDeadline = 20s;
constexpr std::chrono::milliseconds ClientDeadline = 15s;
constexpr std::chrono::milliseconds StopDeadline = 5s;
constexpr const char* Loopback = "127.0.0.1";

sockaddr_in loopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, Loopback, &addr.sin_addr);
  return addr;
}

bool acceptsConnections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in addr = loopbackAddress(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// An empty configuration, so that no machine-wide omniORB settings reach the private server.
std::string isolatedConfig(const std::filesystem::path& dir) {
  std::filesystem::path cfg = dir / "omniORB.cfg";
  std::ofstream{cfg};
  return "OMNIORB_CONFIG=" + cfg.string();
}

}  // namespace

int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "socket");
  }
  sockaddr_in addr = loopbackAddress(0);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "bind 127.0.0.1:0");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

NameServer::NameServer(const std::filesystem::path& workDir) {
  startWithRetries(workDir, StartAttempts);
}

NameServer::NameServer(const std::filesystem::path& workDir, int port) : m_requestedPort(port) {
  startWithRetries(workDir, 1);
}

void NameServer::startWithRetries(const std::filesystem::path& workDir, int attempts) {
  std::string failures;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    std::string failure;
    m_port = m_requestedPort != 0 ? m_requestedPort : freeLoopbackPort();
    m_dataDir = workDir / ("names-" + std::to_string(attempt) + "-" + std::to_string(m_port));
    if (start(failure)) {
      return;
    }
    failures += "attempt " + std::to_string(attempt) + ": " + failure + "\n";
  }
  throw std::runtime_error("omniNames never became ready:\n" + failures);
}

void NameServer::restart(int signal, bool keepData) {
  m_process->stop(signal, StopDeadline);
  if (!keepData) {
    ++m_restarts;
    m_dataDir = m_dataDir.parent_path() /
                (m_dataDir.filename().string() + "-restarted-" + std::to_string(m_restarts));
  }
  std::string failure;
  if (!start(failure)) {
    throw std::runtime_error("omniNames did not come back:\n" + failure);
  }
}

bool NameServer::start(std::string& failure) {
  m_process.reset();
  std::filesystem::create_directories(m_dataDir);
  const std::string port = std::to_string(m_port);

  ChildOptions options;
  options.env.push_back(isolatedConfig(m_dataDir));
  options.logName = "omniNames";
  // -ignoreport: the port after -start only names the data files; the endpoint alone decides
  // where it listens, and that is loopback only. -always: a restart on existing data files
  // reads them instead of refusing to start.
  m_process = std::make_unique<ChildProcess>(
      std::vector<std::string>{"omniNames", "-start", port, "-always", "-ignoreport",
                               "-ORBendPoint", std::string("giop:tcp:") + Loopback + ":" + port,
                               "-datadir", m_dataDir.string(), "-errlog",
                               (m_dataDir / "err.log").string()},
      m_dataDir, options);

  bool ready = false;
  waitUntil(
      [&] {
        if (!m_process->running()) {
          return true;
        }
        if (!acceptsConnections(m_port)) {
          return false;
        }
        try {
          list();
          ready = true;
        } catch (const std::exception& e) {
          failure = e.what();
        }
        return ready;
      },
      ReadyDeadline);

  // A listing may have reached some other process that took the port; ours then exits soon
  // after failing to bind, so it must still be running after the listing succeeded.
  if (ready && m_process->running()) {
    return true;
  }
  if (!m_process->running()) {
    failure = "omniNames " + describeStatus(*m_process->waitForExit(0ms)) +
              (failure.empty() ? "" : "; " + failure);
  } else if (failure.empty()) {
    failure = "no answer on " + address();
  }
  failure += "\nerror log:\n" + errorLog() + "\nstderr:\n" + m_process->stderrText();
  return false;
}

NameServer::~NameServer() {
  if (m_process) {
    // SIGTERM makes omniNames shut its ORB down cleanly; the ChildProcess destructor kills and
    // reaps it if it does not.
    m_process->stop(SIGTERM, StopDeadline);
  }
}

std::string NameServer::address() const {
  return std::string(Loopback) + ":" + std::to_string(m_port);
}

std::string NameServer::nameserversOption() const {
  return "corba.nameservers:" + address();
}

std::string NameServer::initRef() const {
  return "NameService=corbaloc::" + address() + "/NameService";
}

std::string NameServer::errorLog() const {
  return readFile(m_dataDir / "err.log");
}

std::string NameServer::list(const std::string& path) const {
  std::vector<std::string> argv{"nameclt", "-ORBInitRef", initRef(), "list"};
  if (!path.empty()) {
    argv.push_back(path);
  }
  ChildOptions options;
  options.env.push_back("OMNIORB_CONFIG=" + (m_dataDir / "omniORB.cfg").string());
  ChildProcess client(argv, m_dataDir / "nameclt", options);
  std::optional<int> status = client.waitForExit(ClientDeadline);
  if (!status) {
    throw std::runtime_error(client.commandLine() + " did not finish");
  }
  if (!exitedWith(*status, 0)) {
    throw std::runtime_error(client.commandLine() + " " + describeStatus(*status) + ": " +
                             client.stderrText() + client.stdoutText());
  }
  return client.stdoutText();
}

}  // namespace tolvan::test
