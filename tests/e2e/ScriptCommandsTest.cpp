// SPDX-License-Identifier: Apache-2.0
// The rtc-ctl commands scripts wait and branch on: exists and wait over a component's states
// (not bound, inactive, active, a dead entry), and ports with its connections.
#include "E2eFixture.h"

#include <signal.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvan::e2e {
namespace {

// Takes a component through its states and checks the exit statuses that a shell script would
// branch on, then the text and JSON that rtc-ctl prints. expectStatuses() runs a table of commands
// against the state the test has just brought about, so the tables depend on the order of the
// steps between them. Waits that are meant to fail carry a short --timeout to keep the test quick.
constexpr int DeadEntry = 3;

struct Expectation {
  std::vector<std::string> args;  // after "--nameserver <address>"; {path} is the component's
  // In the rows below, exists gives 0 for a bound component, 1 for none and DeadEntry for one that
  // does not answer. wait gives 0 when the state is reached, 1 when the component is there but in
  // another state at the timeout, and 2 when no live component is found or the state's name is
  // unknown.
  int exitCode;
};

class ScriptCommandsTest : public E2eFixture {
protected:
  // Runs every row and checks its status.
  void expectStatuses(const char* state, const std::vector<Expectation>& rows) {
    for (const Expectation& row : rows) {
      std::vector<std::string> args;
      for (const std::string& arg : row.args) {
        // Replaced only when it is the whole argument; a {path} inside a longer one would be
        // passed on as it stands.
        args.push_back(arg == "{path}" ? componentPath() : arg);
      }
      const ToolRun run = runTool(Programs::rtcCtl, args);
      // EXPECT and not ASSERT, so one wrong status does not hide the rows after it.
      EXPECT_EQ(run.exitCode(), row.exitCode) << state << '\n' << run.describe();
    }
  }
};

TEST_F(ScriptCommandsTest, ExistsAndWaitAnswerForEachStateOfTheComponent) {
  // Nothing bound yet.
  expectStatuses("not bound", {{{"exists", "{path}"}, 1},
                               {{"wait", "{path}", "--timeout", "0.3"}, 2},
                               {{"wait", "{path}", "--state", "active", "--timeout", "0.3"}, 2}});

  // A wait started before the component comes up ends once it is bound.
  test::ChildProcess& waiting = startProcess(
      {Programs::rtcCtl, "--nameserver", nameServerAddress(), "wait", componentPath()});
  // The wait above was begun with startProcess(), which leaves it running; runTool() returns only
  // with a finished run and would block before the component could start.
  test::ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  const std::optional<int> waited = waiting.waitForExit(ToolDeadline);
  ASSERT_TRUE(waited.has_value());
  EXPECT_TRUE(test::exitedWith(*waited, 0)) << test::describeStatus(*waited) << '\n'
                                            << waiting.stderrText();

  // A wait without --state is content with an inactive component, and exists finds it by its bare
  // name too. The unknown state "sleepy" has no --timeout, as it must be refused rather than
  // waited for.
  expectStatuses("inactive", {{{"exists", "{path}"}, 0},
                              {{"exists", "Tolvan0.rtc"}, 0},
                              {{"wait", "{path}"}, 0},
                              {{"wait", "{path}", "--state", "inactive"}, 0},
                              {{"wait", "{path}", "--state", "active", "--timeout", "0.3"}, 1},
                              {{"wait", "{path}", "--state", "sleepy"}, 2}});

  ASSERT_EQ(runTool(Programs::rtcCtl, {"activate", componentPath()}).exitCode(), 0);
  expectStatuses("active", {{{"wait", "{path}", "--state", "active"}, 0},
                            {{"wait", "{path}", "--state", "error", "--timeout", "0.3"}, 1}});

  // Killed, it leaves its name bound to an object that does not answer.
  ASSERT_TRUE(component.stop(SIGKILL, FactDeadline).has_value());
  // The two commands differ here: exists tells a dead entry from a missing one, while wait treats
  // both alike and gives 2.
  expectStatuses("dead entry", {{{"exists", "{path}"}, DeadEntry},
                                {{"wait", "{path}", "--timeout", "0.3"}, 2}});
  const ToolRun json = runTool(Programs::rtcCtl, {"--json", "exists", componentPath()});
  EXPECT_NE(json.out.find("\"presence\": \"dead\""), std::string::npos) << json.describe();
}

TEST_F(ScriptCommandsTest, PreactivationStartsTheComponentActive) {
  // The second value tests the list form: another name first, a space after the comma and the .rtc
  // ending.
  for (const char* listed : {"Tolvan0", "Other0, Tolvan0.rtc"}) {
    test::ChildProcess& component =
        startBoundComponent({"-o", std::string("manager.components.preactivation:") + listed});
    ASSERT_FALSE(HasFailure());
    expectStatuses(listed, {{{"wait", "{path}", "--state", "active", "--timeout", "10"}, 0}});
    // No --activate, so the text gets through only if the component activated itself.
    const ToolRun send = runTool(Programs::rtcSend, {componentPath(), "printed at once"});
    EXPECT_EQ(send.exitCode(), 0) << send.describe();
    EXPECT_EQ(send.err.find("is not active"), std::string::npos) << send.describe();
    const std::string expected = bannerText() + "printed at once\n";
    EXPECT_EQ(waitForStderr(component, expected.size()), expected);
    // Both rounds use the same name, so this copy has to be gone before the next one starts.
    ASSERT_TRUE(component.stop(SIGTERM, FactDeadline).has_value());
  }
}

TEST_F(ScriptCommandsTest, PortsListsEachPortWithItsTypeAndConnections) {
  test::ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  const std::string row = nameServerAddress() + "/" + componentPath() +
                          ":message  in   IDL:RTC/TimedString:1.0  ";
  ToolRun run = runTool(Programs::rtcCtl, {"ports"});
  EXPECT_EQ(run.exitCode(), 0) << run.describe();
  // Compared whole, so a second port or any other line would fail the test.
  EXPECT_EQ(run.out, row + "0 connections\n") << run.describe();

  startConnectedSender(component);
  ASSERT_FALSE(HasFailure());
  // Under the host context, as under the component's own path.
  for (const std::string& path :
       {componentPath().substr(0, componentPath().find('/')), componentPath()}) {
    run = runTool(Programs::rtcCtl, {"ports", path});
    EXPECT_EQ(run.out, row + "1 connection\n") << run.describe();
  }
  run = runTool(Programs::rtcCtl, {"--json", "ports"});
  EXPECT_NE(run.out.find("\"connections\": 1"), std::string::npos) << run.describe();
  EXPECT_NE(run.out.find("\"direction\": \"in\""), std::string::npos) << run.describe();

  run = runTool(Programs::rtcCtl, {"ports", "nowhere.host_cxt"});
  EXPECT_EQ(run.exitCode(), 2) << run.describe();
  EXPECT_NE(run.err.find("nothing is bound as nowhere.host_cxt"), std::string::npos)
      << run.describe();
}

}  // namespace
}  // namespace tolvan::e2e
