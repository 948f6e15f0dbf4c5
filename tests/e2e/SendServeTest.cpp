// SPDX-License-Identifier: Apache-2.0
// rtc-send --serve: its own component with an output port that others connect to TolvanComp.
#include "E2eFixture.h"

#include <WaitUntil.h>

#include <cstdlib>
#include <optional>

namespace tolvan::e2e {
namespace {

class SendServeTest : public E2eFixture {
protected:
  std::string publisherPath() const { return shortHostName() + ".host_cxt/Pub0.rtc"; }

  bool publisherListed() {
    return runTool(Programs::rtcCtl, {"list"}).out.find("Pub0.rtc") != std::string::npos;
  }

  // Waits until the served component is bound; fails the test when it never is.
  void waitForPublisher(test::ChildProcess& publisher) {
    ASSERT_TRUE(test::waitUntil([&] { return publisherListed() || !publisher.running(); },
                                FactDeadline, 100ms));
    ASSERT_TRUE(publisher.running()) << publisher.stderrText();
  }

  void connectToComponent() {
    const ToolRun connect =
        runTool(Programs::rtcCtl, {"connect", publisherPath() + ":out", componentPath() + ":message"});
    ASSERT_EQ(connect.exitCode(), 0) << connect.describe();
    const ToolRun activate = runTool(Programs::rtcCtl, {"activate", componentPath()});
    ASSERT_EQ(activate.exitCode(), 0) << activate.describe();
  }
};

// Lines written once rtc-ctl has connected the served port are printed by TolvanComp; at the end
// of the input the component is gone, its name and its connection with it.
TEST_F(SendServeTest, TolvanCompPrintsWhatTheServedPortWritesOnceConnected) {
  test::ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  test::ChildProcess& publisher = startProcess(
      {Programs::rtcSend, "--nameserver", nameServerAddress(), "--serve", "Pub0"}, true);
  waitForPublisher(publisher);
  ASSERT_FALSE(HasFailure());
  connectToComponent();
  ASSERT_FALSE(HasFailure());

  ASSERT_TRUE(publisher.writeStdin("one\r\ntwo\n"));
  const std::string two = bannerText() + "one\ntwo\n";
  EXPECT_EQ(waitForStderr(component, two.size()), two);
  // The connection is new (rtc-ctl's default): what it still queues at the end goes out too.
  ASSERT_TRUE(publisher.writeStdin("three\n"));
  publisher.closeStdin();
  const std::optional<int> status = publisher.waitForExit(ToolDeadline);
  ASSERT_TRUE(status.has_value());
  const std::string err = publisher.stderrText();
  EXPECT_TRUE(test::exitedWith(*status, 0)) << test::describeStatus(*status) << '\n' << err;
  EXPECT_EQ(err, "rtc-send: written 3, to nobody 0, puts refused 0\n");
  const std::string three = two + "three\n";
  EXPECT_EQ(waitForStderr(component, three.size()), three);
  EXPECT_FALSE(publisherListed());
  const ToolRun show = runTool(Programs::rtcCtl, {"--json", "show", componentPath()});
  EXPECT_EQ(show.out.find("Pub0"), std::string::npos) << show.describe();
}

// On a terminal rtc-send says once that nobody listens yet; the served component's exit() ends
// rtc-send in order.
TEST_F(SendServeTest, SaysOnATerminalThatNobodyListensAndEndsWithItsComponent) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "script(1) is not installed";
  }
  const std::string command = std::string(Programs::rtcSend) + " --nameserver " +
                              nameServerAddress() + " --serve Pub0";
  test::ChildProcess& typing = startProcess({"script", "-qec", command, "/dev/null"}, true);
  waitForPublisher(typing);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(typing.writeStdin("first\nsecond\n"));
  const std::string notice = "nobody is connected to Pub0.out yet: samples go nowhere";
  EXPECT_TRUE(test::waitUntil(
      [&] { return typing.stdoutText().find("second") != std::string::npos; }, FactDeadline,
      50ms));

  const ToolRun exit = runTool(Programs::rtcCtl, {"exit", publisherPath()});
  EXPECT_EQ(exit.exitCode(), 0) << exit.describe();
  const std::optional<int> status = typing.waitForExit(ToolDeadline);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(test::exitedWith(*status, 0)) << test::describeStatus(*status);
  const std::string out = typing.stdoutText();
  EXPECT_NE(out.find(notice), std::string::npos) << out;
  EXPECT_EQ(out.find(notice), out.rfind(notice)) << out;
  for (const char* part :
       {"stopped: Pub0 was stopped from outside (exit)", "written 2, to nobody 2, puts refused 0"}) {
    EXPECT_NE(out.find(part), std::string::npos) << "missing '" << part << "' in\n" << out;
  }
}

// Bound where the other tools look: TOLVAN_NAMESERVER when --nameserver is not given.
TEST_F(SendServeTest, BindsWithTheNameServerOfTheEnvironment) {
  test::ChildOptions options;
  options.pipeStdin = true;
  options.env = {"TOLVAN_NAMESERVER=" + nameServerAddress()};
  test::ChildProcess& publisher =
      startProcess({Programs::rtcSend, "--serve", "Pub0", "--call-timeout", "3"}, options);
  waitForPublisher(publisher);
  ASSERT_FALSE(HasFailure());
  publisher.closeStdin();
  const std::optional<int> status = publisher.waitForExit(ToolDeadline);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(test::exitedWith(*status, 0)) << publisher.stderrText();
  EXPECT_FALSE(publisherListed());
}

TEST_F(SendServeTest, RefusesANameThatIsNoInstanceNameAndOptionsAboutATarget) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--serve", "a/b"}, "--serve needs a component name"},
      {{"--serve", "Pub0?instance_name=x"}, "--serve needs a component name"},
      {{"--serve", ""}, "--serve needs a component name"},
      {{"--serve", "Pub0", "--activate"}, "--activate is about a target's port"},
      {{"--serve", "Pub0", "--wait", "1"}, "--wait is about a target's port"},
  };
  for (const auto& c : cases) {
    const ToolRun run = runTool(Programs::rtcSend, c.args);
    EXPECT_EQ(run.exitCode(), 2) << run.describe();
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.describe();
  }
}

}  // namespace
}  // namespace tolvan::e2e
