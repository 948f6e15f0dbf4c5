// SPDX-License-Identifier: Apache-2.0
// TolvanComp as a user runs it: samples printed, connections seen by the tools, every way it ends.
#include "E2eFixture.h"

#include <WaitUntil.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace tolvan::e2e {
namespace {

using test::ChildProcess;
using test::describeStatus;
using test::exitedWith;
using test::killedBy;

/// Stops the component by SIGTERM and expects the exit status 0.
void stopCleanly(ChildProcess& component) {
  const std::optional<int> status = component.stop(SIGTERM, FactDeadline);
  ASSERT_TRUE(status) << "TolvanComp did not end after SIGTERM";
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
}

class TolvanCompTest : public E2eFixture {};

TEST_F(TolvanCompTest, PrintsTheBannerThenEachSentTextOnItsOwnLine) {
  ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());

  const ToolRun send =
      runTool(Programs::rtcSend, {"--activate", componentPath(), "one", "two", "three"});
  ASSERT_EQ(send.exitCode(), 0) << send.describe();

  const std::string expected = expectedText("banner-one-two-three.txt");
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
  stopCleanly(component);
  // After the end too: nothing more was written, neither late samples nor shutdown messages.
  EXPECT_EQ(component.stderrText(), expected);
}

TEST_F(TolvanCompTest, ListsAConnectionOnlyWhileASenderHoldsIt) {
  ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());

  // A sender fed from a pipe stays connected until its input ends.
  ChildProcess& sender = startProcess(
      {Programs::rtcSend, "--nameserver", nameServerAddress(), "--activate", componentPath()},
      true);
  ASSERT_TRUE(sender.writeStdin("first\n"));
  const std::string first = bannerText() + "first\n";
  ASSERT_EQ(waitForStderr(component, first.size()), first);

  const ToolRun during = runTool(Programs::rtcCtl, {"show", componentPath()});
  ASSERT_EQ(during.exitCode(), 0) << during.describe();
  EXPECT_EQ(during.out.find("connections: none"), std::string::npos) << during.out;
  EXPECT_NE(during.out.find("  id "), std::string::npos) << during.out;

  sender.closeStdin();
  const std::optional<int> sent = sender.waitForExit(ToolDeadline);
  ASSERT_TRUE(sent) << "rtc-send did not end when its input did";
  EXPECT_TRUE(exitedWith(*sent, 0)) << describeStatus(*sent) << "\n" << sender.stderrText();

  // The sender's disconnect has reached the port by the time the sender has ended.
  const ToolRun after = runTool(Programs::rtcCtl, {"show", componentPath()});
  ASSERT_EQ(after.exitCode(), 0) << after.describe();
  EXPECT_NE(after.out.find("connections: none"), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find("  id "), std::string::npos) << after.out;
}

TEST_F(TolvanCompTest, PrintsTenThousandLinesFromStandardInputInOrder) {
  constexpr int Lines = 10000;
  ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());

  std::string input;
  for (int i = 1; i <= Lines; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "line %05d\n", i);
    input += line;
  }
  ChildProcess& sender = startProcess(
      {Programs::rtcSend, "--nameserver", nameServerAddress(), "--activate", componentPath()},
      true);
  ASSERT_TRUE(sender.writeStdin(input));
  sender.closeStdin();
  const std::optional<int> sent = sender.waitForExit(FactDeadline);
  ASSERT_TRUE(sent) << "rtc-send did not finish";
  ASSERT_TRUE(exitedWith(*sent, 0)) << describeStatus(*sent) << "\n" << sender.stderrText();

  const std::string expected = bannerText() + input;
  const std::string printed = waitForStderr(component, expected.size());
  // One comparison says it all; on a mismatch, point at the first line that differs.
  if (printed != expected) {
    std::istringstream want(expected);
    std::istringstream got(printed);
    std::string w;
    std::string g;
    int line = 0;
    while (std::getline(want, w)) {
      ++line;
      if (!std::getline(got, g) || g != w) {
        ADD_FAILURE() << "stderr line " << line << ": expected '" << w << "', got '" << g << "'";
        break;
      }
    }
  }
  EXPECT_EQ(printed.size(), expected.size());
  stopCleanly(component);
}

TEST_F(TolvanCompTest, IgnoresArgumentsItDoesNotKnow) {
  ChildProcess& component = startBoundComponent({"--bogus-flag", "value"});
  ASSERT_FALSE(HasFailure());

  const ToolRun send = runTool(Programs::rtcSend, {"--activate", componentPath(), "still here"});
  ASSERT_EQ(send.exitCode(), 0) << send.describe();
  const std::string expected = bannerText() + "still here\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
}

TEST_F(TolvanCompTest, FailedCreationPrintsItsMessageAndAborts) {
  ChildProcess& component = startComponent({"-o", "exec_cxt.periodic.type:NoSuchContext"});
  const std::optional<int> status = component.waitForExit(FactDeadline);
  ASSERT_TRUE(status) << "TolvanComp kept running without its component";
  EXPECT_TRUE(killedBy(*status, SIGABRT)) << describeStatus(*status);

  const std::string err = component.stderrText();
  const std::string last = "Component create failed.\n";
  ASSERT_GE(err.size(), last.size()) << err;
  EXPECT_EQ(err.substr(err.size() - last.size()), last) << err;
  // The message is the last line, not merely the end of a longer one.
  EXPECT_TRUE(err.size() == last.size() || err[err.size() - last.size() - 1] == '\n') << err;
}

TEST_F(TolvanCompTest, NameServerHoldsADataFlowComponent) {
  startBoundComponent();
  ASSERT_FALSE(HasFailure());

  const ToolRun resolve =
      runProcess({"nameclt", "-ORBInitRef", names().initRef(), "resolve", componentPath()});
  ASSERT_EQ(resolve.exitCode(), 0) << resolve.describe();
  std::string ior = resolve.out;
  while (!ior.empty() && (ior.back() == '\n' || ior.back() == ' ')) {
    ior.pop_back();
  }
  ASSERT_EQ(ior.rfind("IOR:", 0), 0u) << resolve.out;

  const ToolRun cat = runProcess({"catior", ior});
  ASSERT_EQ(cat.exitCode(), 0) << cat.describe();
  EXPECT_NE(cat.out.find("\"IDL:openrtm.aist.go.jp/OpenRTM/DataFlowComponent:1.0\""),
            std::string::npos)
      << cat.out;
  // Reachable where it was told to listen.
  EXPECT_NE(cat.out.find("127.0.0.1"), std::string::npos) << cat.out;
}

// How a running TolvanComp can be told to stop.
struct StopWay {
  const char* name;
  int signal;  // 0: rtc-ctl exit on the component
};

void PrintTo(const StopWay& way, std::ostream* os) {
  *os << way.name;
}

class TolvanCompStopTest : public E2eFixture, public ::testing::WithParamInterface<StopWay> {};

TEST_P(TolvanCompStopTest, ExitsWithStatusZeroAndUnbindsItsName) {
  ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());

  if (GetParam().signal == 0) {
    const ToolRun exit = runTool(Programs::rtcCtl, {"exit", componentPath()});
    ASSERT_EQ(exit.exitCode(), 0) << exit.describe();
  } else {
    ASSERT_EQ(::kill(component.pid(), GetParam().signal), 0);
  }
  const std::optional<int> status = component.waitForExit(FactDeadline);
  ASSERT_TRUE(status) << "TolvanComp did not end";
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  EXPECT_FALSE(componentBound()) << "still bound after the end:\n" << names().list();
  EXPECT_EQ(component.stderrText(), bannerText());
}

INSTANTIATE_TEST_SUITE_P(Ways, TolvanCompStopTest,
                         ::testing::Values(StopWay{"RtcCtlExit", 0}, StopWay{"Sigterm", SIGTERM},
                                           StopWay{"Sigint", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TolvanCompBinaryTest, ExportsTolvanInitByName) {
  if (!onPath("nm")) {
    GTEST_SKIP() << "nm is not installed";
  }
  test::TempDir tmp("tolvan-nm");
  ChildProcess nm({"nm", "-D", "--defined-only", Programs::tolvanComp}, tmp.path());
  const std::optional<int> status = nm.waitForExit(ToolDeadline);
  ASSERT_TRUE(status && exitedWith(*status, 0)) << nm.stderrText();

  std::istringstream lines(nm.stdoutText());
  std::string line;
  bool found = false;
  while (std::getline(lines, line)) {
    // "<address> T TolvanInit": a defined text symbol with its plain C name.
    found = found || (line.size() > 13 && line.substr(line.size() - 13) == " T TolvanInit");
  }
  EXPECT_TRUE(found) << nm.stdoutText();
}

}  // namespace
}  // namespace tolvan::e2e
