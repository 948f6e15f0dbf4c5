// SPDX-License-Identifier: Apache-2.0
// The fixture of the end-to-end tests: a private name server, TolvanComp and the tools as processes.
#pragma once

#include <ChildProcess.h>
#include <NameServer.h>
#include <TempDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolvan::e2e {

using namespace std::chrono_literals;

/// How long a fact the tests wait for may take on a slow, loaded machine.
constexpr std::chrono::milliseconds FactDeadline = 60s;
/// How long a tool may run before it counts as hung.
constexpr std::chrono::milliseconds ToolDeadline = 60s;

/// The programs under test, as built.
struct Programs {
  static constexpr const char* tolvanComp = TOLVANCOMP;  ///< the component's program
  static constexpr const char* rtcSend = RTC_SEND;       ///< the sender tool
  static constexpr const char* rtcCtl = RTC_CTL;         ///< the control tool
  static constexpr const char* rtcEcho = RTC_ECHO;       ///< the reader tool
};

/// A tool run to its end.
struct ToolRun {
  std::string command;  ///< the command line, for messages
  int status = -1;      ///< raw wait status
  std::string out;      ///< its standard output
  std::string err;      ///< its standard error

  /// The exit code, or -1 when it did not exit normally.
  int exitCode() const;
  /// Everything about the run, for assertion messages.
  std::string describe() const;
};

/// The three-line banner and the empty line TolvanComp writes first.
std::string bannerText();
/// The contents of tests/e2e/expected/<name>.
std::string expectedText(const std::string& name);
/// The host name as the runtime puts it into names: up to the first dot.
std::string shortHostName();
/// Whether an executable of that name is in PATH.
bool onPath(const std::string& program);

/// Children that share the fixture's isolation: an empty omniORB and rtc.conf configuration, a
/// runtime directory of their own and the test folder as working directory, so nothing on the
/// machine changes what they do.
class E2eFixture : public ::testing::Test {
protected:
  E2eFixture();
  ~E2eFixture() override;

  void SetUp() override;
  /// Prints every child's captured stderr, the logs and the name server's log on failure.
  void TearDown() override;

  /// The test's temporary folder.
  const test::TempDir& tmp() const { return m_tmp; }
  /// The children's XDG_RUNTIME_DIR (mode 0700), where their Unix-domain sockets go.
  std::filesystem::path runtimeDir() const { return m_tmp / "run"; }
  /// The name server; valid after SetUp.
  test::NameServer& names() { return *m_names; }
  /// "127.0.0.1:<port>" of the name server.
  std::string nameServerAddress() const { return m_names->address(); }
  /// The component's default name path, "<host>.host_cxt/Tolvan0.rtc".
  std::string componentPath() const;

  /// Starts TolvanComp against the name server, extra arguments after the standard ones.
  test::ChildProcess& startComponent(const std::vector<std::string>& extra = {});
  /// Starts TolvanComp and waits until its name is bound; fails the test if it never is.
  test::ChildProcess& startBoundComponent(const std::vector<std::string>& extra = {});
  /// Starts any program with the fixture's isolation; it is reaped when the test ends.
  test::ChildProcess& startProcess(const std::vector<std::string>& argv, bool pipeStdin = false);
  /// The same with options of the caller's (the folder is the fixture's, and the environment
  /// the fixture's with the caller's entries added).
  test::ChildProcess& startProcess(const std::vector<std::string>& argv,
                                   test::ChildOptions options);
  /// The command line startComponent runs.
  std::vector<std::string> componentCommand(const std::vector<std::string>& extra = {});
  /// Starts rtc-send --activate on the component, fed from a pipe so that it stays connected,
  /// and waits until its first line ("first") is printed after the banner.
  test::ChildProcess& startConnectedSender(test::ChildProcess& component);
  /// Runs a tool with "--nameserver <address>" first, to its end (or ToolDeadline).
  ToolRun runTool(const std::string& program, const std::vector<std::string>& args);
  /// Runs a program as given, to its end (or ToolDeadline).
  ToolRun runProcess(const std::vector<std::string>& argv);

  /// Whether the component's name is bound; throws when the name server cannot be listed.
  bool componentBound();
  /// Waits until the component's name is bound.
  bool waitForBinding();
  /// Waits until the child's stderr holds at least the given text's length, and returns it.
  std::string waitForStderr(test::ChildProcess& child, std::size_t length);

  /// Stops every child, last started first; a derived fixture calls it before its own
  /// members go that the children depend on.
  void stopChildren();

  /// Environment entries every child gets.
  std::vector<std::string> isolatedEnvironment() const;

  /// Whether SetUp starts the loopback name server; a derived constructor may turn it off.
  bool m_startNameServer = true;

private:
  test::TempDir m_tmp{"tolvan-e2e"};
  std::unique_ptr<test::NameServer> m_names;
  // Stopped last-started first, before the name server, so names can still be unbound.
  std::vector<std::unique_ptr<test::ChildProcess>> m_children;
};

}  // namespace tolvan::e2e
