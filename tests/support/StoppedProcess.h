// SPDX-License-Identifier: Apache-2.0
// Freezes a process with SIGSTOP for one scope and lets it go on with SIGCONT, however the
// scope ends, so a fixture can still stop it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "WaitUntil.h"

namespace tolvan::test {

/// kill(SIGSTOP) returns before every thread of the target has stopped, and each thread stops
/// only when it next handles the signal; a test that sends work right after it could be answered
/// by a thread still running. The constructor therefore waits until /proc shows every thread of
/// the process stopped ('T').
class StoppedProcess {
public:
  explicit StoppedProcess(pid_t pid) : m_pid(pid) {
    m_stopped = ::kill(pid, SIGSTOP) == 0 &&
                waitUntil([this] { return allThreadsStopped(); }, std::chrono::seconds(10),
                          std::chrono::milliseconds(1));
  }
  ~StoppedProcess() { ::kill(m_pid, SIGCONT); }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;

  /// Whether the process was seen stopped.
  bool stopped() const { return m_stopped; }

private:
  bool allThreadsStopped() const {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(m_pid) + "/task", error);
    if (error) {
      return false;
    }
    bool any = false;
    for (const auto& task : tasks) {
      if (state(task.path() / "stat") != 'T') {
        return false;
      }
      any = true;
    }
    return any;
  }

  // The state is the first field after the parenthesised command name, which may hold spaces.
  static char state(const std::filesystem::path& statFile) {
    std::ifstream in(statFile);
    std::string line;
    std::getline(in, line);
    const std::string::size_type close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
  }

  pid_t m_pid;
  bool m_stopped = false;
};

}  // namespace tolvan::test
