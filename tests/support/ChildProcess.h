// SPDX-License-Identifier: Apache-2.0
// A program started by a test, with its output captured to files, that is always reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::test {

/// How a ChildProcess is started, beyond its argv and log folder.
struct ChildOptions {
  /// Extra "KEY=VALUE" entries; each replaces an inherited entry of the same key.
  std::vector<std::string> env;
  /// Working directory of the child; empty keeps the test's.
  std::filesystem::path workDir;
  /// Connect stdin to a pipe the test writes to; otherwise stdin is /dev/null.
  bool pipeStdin = false;
  /// Stem of the log files; empty uses the program's file name.
  std::string logName;
  /// When not negative, the child's stderr is (a copy of) this descriptor, a pipe or terminal
  /// the test reads itself, instead of the log file (which then stays empty).
  int stderrFd = -1;
  /// How long the destructor waits after SIGTERM before SIGKILL.
  std::chrono::milliseconds gracePeriod{5000};
};

/// A process started by a test and always reaped.
///
/// stdout and stderr go to `<logDir>/<stem>.stdout` and `<logDir>/<stem>.stderr` (the stem gets a
/// numeric suffix when those files exist already). The destructor closes stdin, sends SIGTERM,
/// waits the grace period, then SIGKILL, and waits again. Only this PID is ever signalled, and
/// never after it has been reaped. The child also gets SIGKILL if the thread that started it
/// dies, so a crashed test leaves no process behind; start children from the test's main thread.
/// Not thread-safe: use one object from one thread.
class ChildProcess {
public:
  /// Starts argv[0] (searched in PATH when it has no '/'); throws std::system_error if it
  /// cannot be executed.
  ChildProcess(std::vector<std::string> argv, const std::filesystem::path& logDir,
               ChildOptions options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// The child's PID; stays valid as a number after the child has been reaped.
  pid_t pid() const { return m_pid; }
  /// Whether the child has not ended yet (reaps it if it has).
  bool running();
  /// The raw wait status once the child has ended within the timeout, else nullopt.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  /// Sends sig unless the child was reaped already, then waits as waitForExit.
  std::optional<int> stop(int sig, std::chrono::milliseconds timeout);

  /// Writes all of data to the child's stdin; false if the child closed its end.
  /// Requires ChildOptions::pipeStdin.
  bool writeStdin(std::string_view data);
  /// Closes the test's end of the stdin pipe, so the child reads end of file.
  void closeStdin();

  /// Everything the child wrote to stdout so far.
  std::string stdoutText() const;
  /// Everything the child wrote to stderr so far.
  std::string stderrText() const;
  /// The file that holds the child's stdout.
  const std::filesystem::path& stdoutPath() const { return m_stdoutPath; }
  /// The file that holds the child's stderr.
  const std::filesystem::path& stderrPath() const { return m_stderrPath; }
  /// The argv the child was started with, joined by spaces, for messages.
  std::string commandLine() const;

private:
  bool reap(bool block);

  std::vector<std::string> m_argv;
  std::filesystem::path m_stdoutPath;
  std::filesystem::path m_stderrPath;
  std::chrono::milliseconds m_gracePeriod;
  pid_t m_pid = -1;
  int m_stdinFd = -1;
  std::optional<int> m_status;
};

/// Whether a wait status says the process exited normally with code.
bool exitedWith(int status, int code);
/// Whether a wait status says the process was ended by signal sig.
bool killedBy(int status, int sig);
/// A wait status in words ("exited with 3", "killed by signal 9"), for assertion messages.
std::string describeStatus(int status);

/// Reads a whole file; empty if it does not exist.
std::string readFile(const std::filesystem::path& path);

}  // namespace tolvan::test
