// SPDX-License-Identifier: Apache-2.0
// Processes the end-to-end benchmarks start, and what /proc says about their time and memory.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tolvan::bench {

/// CLOCK_MONOTONIC in nanoseconds: one clock for every process on the host, so a time stamp
/// written by one process can be compared with a reading taken by another.
inline std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

/// A TCP port on 127.0.0.1 that the system hands out for a moment; a server started right after
/// takes it.
inline int freeLoopbackPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

/// Where a child's standard error goes.
struct ErrTarget {
  enum Kind { File, Fd, DevNull } kind = DevNull;
  std::string path;  ///< for File
  int fd = -1;       ///< for Fd (a pipe's write end); the parent keeps and closes its copy
};

/// One child process, killed (SIGKILL) and reaped by the destructor unless it was waited for.
class Process {
public:
  /// Starts argv with extra environment entries; stdout goes to outPath (or /dev/null), and
  /// stdin is a pipe the parent may write to (see say()).
  Process(const std::vector<std::string>& argv, const ErrTarget& err,
          const std::vector<std::string>& extraEnv = {}, const std::string& outPath = "") {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    if (outPath.empty()) {
      posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    switch (err.kind) {
      case ErrTarget::File:
        posix_spawn_file_actions_addopen(&actions, 2, err.path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
      case ErrTarget::Fd: posix_spawn_file_actions_adddup2(&actions, err.fd, 2); break;
      case ErrTarget::DevNull:
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        break;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      env.emplace_back(*e);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) {
      argp.push_back(a.data());
    }
    argp.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    m_in = input[1];
    m_out = output[0];
    if (rc != 0) {
      ::close(m_in);
      ::close(m_out);
      throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
  }
  ~Process() {
    if (m_in >= 0) {
      ::close(m_in);
    }
    if (m_out >= 0) {
      ::close(m_out);
    }
    if (!m_reaped) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return m_pid; }

  /// One line of the child's standard output (without '\n'); nullopt at its end.
  std::optional<std::string> readLine() {
    std::string line;
    char c = 0;
    for (;;) {
      const ssize_t got = ::read(m_out, &c, 1);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        return line.empty() ? std::nullopt : std::optional<std::string>(line);
      }
      if (c == '\n') {
        return line;
      }
      line.push_back(c);
    }
  }
  /// Writes text to the child's standard input.
  void say(const std::string& text) {
    if (::write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("cannot write to a child");
    }
  }
  /// Sends sig and waits up to limit for the end; the wait status, or nullopt.
  std::optional<int> stop(int sig, std::chrono::milliseconds limit) {
    if (!m_reaped) {
      ::kill(m_pid, sig);
    }
    return waitFor(limit);
  }
  /// Waits up to limit for the end; the wait status, or nullopt.
  std::optional<int> waitFor(std::chrono::milliseconds limit) {
    if (m_reaped) {
      return m_status;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const pid_t done = ::waitpid(m_pid, &m_status, WNOHANG);
      if (done == m_pid) {
        m_reaped = true;
        return m_status;
      }
      if (std::chrono::steady_clock::now() >= end) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  int m_status = 0;
  bool m_reaped = false;
};

/// CPU time (user + system) a process has used, in seconds: its CPU clock, in nanoseconds, where
/// /proc/PID/stat would count in ticks of 10 ms (a tenth of what a 1 kHz loop takes in 10 s).
inline double cpuSeconds(pid_t pid) {
  clockid_t clock{};
  timespec used{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) {
    return 0.0;
  }
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

/// Resident and private memory of a process, in KiB.
struct MemoryUse {
  long rss = 0;
  long privateKiB = 0;  ///< Private_Clean + Private_Dirty: what this process alone holds
  long privateDirtyKiB = 0;  ///< Private_Dirty: written by this process, private whatever runs
};

inline MemoryUse memoryUse(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  MemoryUse use;
  for (std::string line; std::getline(rollup, line);) {
    std::istringstream words(line);
    std::string key;
    long value = 0;
    if (!(words >> key >> value)) {
      continue;  // the header line
    }
    if (key == "Rss:") {
      use.rss = value;
    } else if (key == "Private_Clean:" || key == "Private_Dirty:") {
      use.privateKiB += value;
      use.privateDirtyKiB += key == "Private_Dirty:" ? value : 0;
    }
  }
  return use;
}

/// Resident and private KiB per mapped file ("[heap]", "[anon]" ... for the rest), from smaps.
inline std::map<std::string, MemoryUse> memoryByMapping(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, MemoryUse> parts;
  std::string current = "[anon]";
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (!first.empty() && first.back() != ':') {
      // "start-end perms offset dev inode [path]"
      std::string perms, offset, dev, inode, path;
      words >> perms >> offset >> dev >> inode;
      std::getline(words >> std::ws, path);
      current = path.empty() ? "[anon]" : path;
      continue;
    }
    long value = 0;
    words >> value;
    if (first == "Rss:") {
      parts[current].rss += value;
    } else if (first == "Private_Clean:" || first == "Private_Dirty:") {
      parts[current].privateKiB += value;
      parts[current].privateDirtyKiB += first == "Private_Dirty:" ? value : 0;
    }
  }
  return parts;
}

}  // namespace tolvan::bench
