// SPDX-License-Identifier: Apache-2.0
// TolvanComp's name under the faults people meet: a second copy, a crashed copy, a name server
// restarted with or without its data, and an operator who removes the name.
#include "E2eFixture.h"

#include <WaitUntil.h>

#include <signal.h>

#include <string>

namespace tolvan::e2e {
namespace {

using test::ChildProcess;
using test::describeStatus;
using test::exitedWith;

// Runs real component processes against one name server, disturbs the binding of componentPath()
// and checks who holds the name afterwards. The tests wait for a fact in a process's standard
// error or runtime log before they act on it, because start-up and the periodic look at the name
// happen in other processes at their own pace. Where it matters which process holds the name,
// sendOne() sends a text through it and the test sees who prints it. stopCleanly() ends most
// tests, as what a normal stop does to the name is itself under test.
constexpr const char* TakenWarning = "referred to another component that is running";
// Begins "refers" where TakenWarning has "referred", so a search for one of the two cannot be
// satisfied by the other.
constexpr const char* LeftWarning = "refers to another component that is running; it is left";

class NamingTest : public E2eFixture {
protected:
  /// Sends one text to whatever the name refers to now, activating it.
  ToolRun sendOne(const std::string& text) {
    // The tool gets only the path, not a process, so the copy that prints the text shows where the
    // name leads.
    return runTool(Programs::rtcSend, {"--activate", componentPath(), text});
  }

  /// Waits until the child's standard error holds text.
  bool waitForStderrText(ChildProcess& child, const std::string& text) {
    // Searches the whole text so far at each poll, so a message printed before the call counts
    // too.
    return test::waitUntil([&] { return child.stderrText().find(text) != std::string::npos; },
                           FactDeadline, 50ms);
  }

  /// The runtime log of one component process.
  std::string logOf(ChildProcess& child) {
    // The pid in the file name keeps the logs of two copies in the same folder apart.
    const std::filesystem::path log = tmp() / ("rtc" + std::to_string(child.pid()) + ".log");
    // A log that does not exist yet reads as empty, so waitForLog() can start polling before the
    // process has created it.
    return std::filesystem::exists(log) ? test::readFile(log) : std::string();
  }

  /// Waits until the process's runtime log holds text.
  bool waitForLog(ChildProcess& child, const std::string& text) {
    return test::waitUntil([&] { return logOf(child).find(text) != std::string::npos; },
                           FactDeadline, 50ms);
  }

  // A failed ASSERT in here leaves only this helper; the calling test goes on with its next check.
  void stopCleanly(ChildProcess& component) {
    const std::optional<int> status = component.stop(SIGTERM, FactDeadline);
    ASSERT_TRUE(status) << "TolvanComp did not end after SIGTERM";
    EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  }
};

TEST_F(NamingTest, ASecondCopySaysItTookTheNameAndGivesItBackWhenItStops) {
  // The first looks at its names often, and must leave them to the running second copy.
  ChildProcess& first = startBoundComponent({"-o", "naming.update.interval:0.2"});
  ChildProcess& second = startComponent();
  ASSERT_TRUE(waitForStderrText(second, TakenWarning)) << second.stderrText();
  const std::string err = second.stderrText();
  // Cut at the prefix so that the offsets below count from it, whatever was printed before.
  // Without the prefix, substr() would throw std::out_of_range.
  const std::string warning = err.substr(err.find("TolvanComp: warning: "));
  // 21 is the length of "TolvanComp: warning: ", so the path must follow the prefix directly.
  EXPECT_EQ(warning.find(componentPath() + " on name server " + nameServerAddress()), 21u)
      << warning;
  // One newline from the prefix to the end: the warning is a single line and the last thing
  // printed so far.
  EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
  EXPECT_NE(warning.find("to run both, give each a name of its own: -o "
                         "'naming.formats:%h.host_cxt/%n-%p.rtc'"),
            std::string::npos)
      << warning;
  EXPECT_NE(logOf(second).find(TakenWarning), std::string::npos);
  // Must come before the second stops: it proves that the first has looked while the name was
  // taken, and it gives the check for a repeated message something to find.
  ASSERT_TRUE(waitForLog(first, LeftWarning)) << logOf(first);

  const ToolRun toSecond = sendOne("to-second");
  ASSERT_EQ(toSecond.exitCode(), 0) << toSecond.describe();
  EXPECT_TRUE(waitForStderrText(second, "to-second\n")) << second.stderrText();

  stopCleanly(second);
  EXPECT_TRUE(componentBound()) << "the name went with the second copy:\n" << names().list();
  const ToolRun toFirst = sendOne("to-first");
  ASSERT_EQ(toFirst.exitCode(), 0) << toFirst.describe();
  EXPECT_TRUE(waitForStderrText(first, "to-first\n")) << first.stderrText();
  EXPECT_EQ(first.stderrText().find("warning"), std::string::npos) << first.stderrText();
  const std::string firstLog = logOf(first);
  // First and last occurrence are the same when the text is there once. They would also be equal,
  // both npos, if it were missing, which the earlier wait for LeftWarning rules out.
  EXPECT_EQ(firstLog.find(LeftWarning), firstLog.rfind(LeftWarning)) << "logged more than once";

  stopCleanly(first);
  EXPECT_FALSE(componentBound()) << names().list();
}

TEST_F(NamingTest, ASecondCopyKilledBeforeItGaveTheNameBackLeavesItToTheFirstAgain) {
  ChildProcess& first = startBoundComponent({"-o", "naming.update.interval:0.2"});
  ChildProcess& second = startComponent();
  ASSERT_TRUE(waitForStderrText(second, TakenWarning)) << second.stderrText();
  // The first has to notice the takeover before the kill, since the message awaited next speaks of
  // a component that had taken the name.
  ASSERT_TRUE(waitForLog(first, LeftWarning)) << logOf(first);

  // SIGKILL cannot be handled, so the second gives nothing back; only the first's periodic look
  // can repair the name.
  ASSERT_TRUE(second.stop(SIGKILL, FactDeadline));
  ASSERT_TRUE(waitForLog(first, "again: the component that had taken it is gone")) << logOf(first);
  const ToolRun toFirst = sendOne("to-first");
  ASSERT_EQ(toFirst.exitCode(), 0) << toFirst.describe();
  EXPECT_TRUE(waitForStderrText(first, "to-first\n")) << first.stderrText();

  stopCleanly(first);
  EXPECT_FALSE(componentBound()) << names().list();
}

TEST_F(NamingTest, TheFirstCopyStoppingLeavesTheSecondsNameAlone) {
  ChildProcess& first = startBoundComponent();
  ChildProcess& second = startComponent();
  ASSERT_TRUE(waitForStderrText(second, TakenWarning)) << second.stderrText();

  stopCleanly(first);
  EXPECT_TRUE(componentBound()) << "the first copy removed the second's name:\n" << names().list();
  const ToolRun sent = sendOne("to-second");
  ASSERT_EQ(sent.exitCode(), 0) << sent.describe();
  EXPECT_TRUE(waitForStderrText(second, "to-second\n")) << second.stderrText();

  // The component it took the name from is gone: nothing to give back, so the name goes.
  stopCleanly(second);
  EXPECT_FALSE(componentBound()) << names().list();
}

TEST_F(NamingTest, TheNameOfACrashedCopyIsTakenQuietly) {
  ChildProcess& crashed = startBoundComponent();
  ASSERT_TRUE(crashed.stop(SIGKILL, FactDeadline));
  ChildProcess& next = startComponent();
  // The killed copy's entry may still be in the name server, so a bound name would prove nothing
  // here. The new process's own log does.
  ASSERT_TRUE(waitForLog(next, "bound " + componentPath())) << logOf(next);

  const ToolRun sent = sendOne("to-next");
  ASSERT_EQ(sent.exitCode(), 0) << sent.describe();
  EXPECT_TRUE(waitForStderrText(next, "to-next\n")) << next.stderrText();
  EXPECT_EQ(next.stderrText().find("warning"), std::string::npos) << next.stderrText();
}

TEST_F(NamingTest, ANameServerRestartedWithoutItsDataGetsTheNameBack) {
  ChildProcess& component = startBoundComponent({"-o", "naming.update.interval:0.5"});
  // The second argument says whether the server keeps its data; here it comes back empty.
  names().restart(SIGTERM, false);
  EXPECT_TRUE(waitForBinding()) << names().list();
  EXPECT_TRUE(waitForLog(component, "again: the name server had lost it")) << logOf(component);

  stopCleanly(component);
  EXPECT_FALSE(componentBound()) << names().list();
}

TEST_F(NamingTest, ANameServerKilledAndBackOnItsDataStillLosesTheNameAtTheStop) {
  // No periodic look that would mend the broken connection first: the stop meets it.
  ChildProcess& component = startBoundComponent({"-o", "naming.update.enable:NO"});
  names().restart(SIGKILL, true);
  // Without this check the test could pass for the wrong reason: a server that came back empty has
  // no name to leave behind.
  ASSERT_TRUE(componentBound()) << "the restarted server lost its data:\n" << names().list();

  stopCleanly(component);
  EXPECT_FALSE(componentBound()) << "a stale name stayed behind:\n" << names().list();
}

class OperatorRemovalTest : public NamingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OperatorRemovalTest, StaysRemovedUnlessRebindIsOn) {
  const bool rebind = GetParam();
  // Both cases look at the name every 0.2, so with rebind off it is the setting, not a missing
  // look, that keeps the name away.
  ChildProcess& component =
      startBoundComponent({"-o", "naming.update.interval:0.2", "-o",
                           std::string("naming.update.rebind:") + (rebind ? "YES" : "NO")});
  const ToolRun removed =
      runProcess({"nameclt", "-ORBInitRef", names().initRef(), "unbind", componentPath()});
  ASSERT_EQ(removed.exitCode(), 0) << removed.describe();

  if (rebind) {
    EXPECT_TRUE(waitForBinding()) << names().list();
    EXPECT_TRUE(waitForLog(component, "again: it had been removed")) << logOf(component);
  } else {
    // The log is awaited first. Checked straight after the unbind, the name would be absent in any
    // case, before the component had decided anything.
    ASSERT_TRUE(waitForLog(component, "was removed; it stays removed")) << logOf(component);
    EXPECT_FALSE(componentBound()) << names().list();
  }
  EXPECT_EQ(component.stderrText(), bannerText()) << "findings after start-up are for the log";
  // With rebind off there is no name left to remove, and the stop must still end with status 0.
  stopCleanly(component);
}

// The suffix becomes part of the test's name, giving .../No for false and .../Yes for true.
INSTANTIATE_TEST_SUITE_P(Rebind, OperatorRemovalTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Yes" : "No"; });

}  // namespace
}  // namespace tolvan::e2e
