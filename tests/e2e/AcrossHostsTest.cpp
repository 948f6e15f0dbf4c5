// SPDX-License-Identifier: Apache-2.0
// Name server, TolvanComp and rtc-send on three simulated hosts (network namespaces).
#include "E2eFixture.h"
#include "NetworkLab.h"

#include <WaitUntil.h>

#include <signal.h>
#include <unistd.h>

#include <optional>
#include <sstream>

namespace tolvan::e2e {
namespace {

constexpr int NameHost = 0;
constexpr int ComponentHost = 1;
constexpr int SenderHost = 2;
constexpr const char* NamePort = "2809";

class AcrossHostsTest : public E2eFixture {
protected:
  AcrossHostsTest() { m_startNameServer = false; }
  // The namespaces go only after every process in them has been stopped.
  ~AcrossHostsTest() override { stopChildren(); }

  std::string nameServer() const { return m_lab.address(NameHost) + ":" + NamePort; }

  /// `nameclt list path` run on the sender's host; nullopt when it fails.
  std::optional<std::string> listFromSenderHost(const std::string& path) {
    test::ChildOptions options;
    options.env = isolatedEnvironment();
    std::vector<std::string> argv{"nameclt", "-ORBInitRef",
                                  "NameService=corbaloc::" + nameServer() + "/NameService", "list"};
    if (!path.empty()) {
      argv.push_back(path);  // nameclt takes an empty name for an invalid one
    }
    test::ChildProcess client(m_lab.inside(SenderHost, argv), tmp() / "nameclt", options);
    const std::optional<int> status = client.waitForExit(ToolDeadline);
    if (!status || !test::exitedWith(*status, 0)) {
      m_lastListFailure = client.stderrText();
      return std::nullopt;
    }
    return client.stdoutText();
  }

  /// Why the namespaces cannot be made here; empty when they have been.
  std::string labUnavailable() {
    if (::geteuid() != 0) {
      return "needs root to make network namespaces";
    }
    if (!onPath("ip")) {
      return "needs ip (iproute2) to make network namespaces";
    }
    std::string error;
    if (!m_lab.create(error)) {
      return "network namespaces are not available here: " + error;
    }
    return {};
  }

  /// Starts omniNames on the name server's host and waits until another host can list it.
  void startNameServer() {
    const std::filesystem::path data = tmp() / "names";
    std::filesystem::create_directories(data);
    startProcess(
        m_lab.inside(NameHost, {"omniNames", "-start", NamePort, "-ignoreport", "-ORBendPoint",
                                "giop:tcp:" + m_lab.address(NameHost) + ":" + NamePort, "-datadir",
                                data.string(), "-errlog", (data / "err.log").string()}));
    ASSERT_TRUE(
        test::waitUntil([&] { return listFromSenderHost("").has_value(); }, FactDeadline, 200ms))
        << "the name server on " << nameServer()
        << " never answered from another host: " << m_lastListFailure;
  }

  /// Starts TolvanComp on its host, publishing that host's address, and waits for its name.
  test::ChildProcess& startComponentHost(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{Programs::tolvanComp,
                                  "-o",
                                  "corba.nameservers:" + nameServer(),
                                  "-o",
                                  "corba.endpoints:" + m_lab.address(ComponentHost) + ":",
                                  "-o",
                                  "logger.file_name:" + (tmp() / "rtc%p.log").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    test::ChildProcess& component = startProcess(m_lab.inside(ComponentHost, argv));
    EXPECT_TRUE(test::waitUntil(
        [&] {
          const std::optional<std::string> listing = listFromSenderHost(componentContext());
          return listing && listing->find("Tolvan0.rtc") != std::string::npos;
        },
        FactDeadline, 200ms))
        << "TolvanComp never registered on " << nameServer() << ": " << m_lastListFailure;
    return component;
  }

  std::string componentContext() const { return m_lab.hostName(ComponentHost) + ".host_cxt"; }

  /// rtc-send --activate on the component, run on the given host with that host's address.
  ToolRun sendFrom(int host, const std::vector<std::string>& texts) {
    std::vector<std::string> argv{Programs::rtcSend,
                                  "--nameserver",
                                  nameServer(),
                                  "-o",
                                  "corba.endpoints:" + m_lab.address(host) + ":",
                                  "--activate",
                                  componentContext() + "/Tolvan0.rtc"};
    argv.insert(argv.end(), texts.begin(), texts.end());
    return runProcess(m_lab.inside(host, argv));
  }

  NetworkLab m_lab{3, tmp() / "ip"};
  std::string m_lastListFailure;  // what nameclt said when a listing last failed
};

TEST_F(AcrossHostsTest, SamplesCrossFromOneHostToAnotherThroughASharedNameServer) {
  const std::string unavailable = labUnavailable();
  if (!unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  startNameServer();
  ASSERT_FALSE(HasFatalFailure());
  test::ChildProcess& component = startComponentHost();
  ASSERT_FALSE(HasFailure());

  const ToolRun send = sendFrom(SenderHost, {"one", "two", "three"});
  ASSERT_EQ(send.exitCode(), 0) << send.describe();
  EXPECT_EQ(send.err.find("warning:"), std::string::npos) << send.describe();

  const std::string expected = expectedText("banner-one-two-three.txt");
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
}

// A component that publishes loopback addresses only is bound, but out of reach from another
// host: the tools say that, and how to start it, instead of calling it dead.
TEST_F(AcrossHostsTest, AComponentPublishingLoopbackOnlyIsSaidToBeOutOfReachNotDead) {
  const std::string unavailable = labUnavailable();
  if (!unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  startNameServer();
  ASSERT_FALSE(HasFatalFailure());
  startComponentHost({"-o", "corba.endpoints:127.0.0.1:"});
  ASSERT_FALSE(HasFailure());
  const std::string path = componentContext() + "/Tolvan0.rtc";
  const std::string reason = "its reference names 127.0.0.1:";

  const ToolRun list = runProcess(
      m_lab.inside(SenderHost, {Programs::rtcCtl, "--nameserver", nameServer(), "list"}));
  EXPECT_EQ(list.exitCode(), 0) << list.describe();
  EXPECT_NE(list.out.find("Unreachable (" + reason), std::string::npos) << list.describe();

  for (const std::vector<std::string>& command :
       {std::vector<std::string>{Programs::rtcSend, "--nameserver", nameServer(), path, "x"},
        std::vector<std::string>{Programs::rtcCtl, "--nameserver", nameServer(), "show", path}}) {
    const ToolRun run = runProcess(m_lab.inside(SenderHost, command));
    EXPECT_EQ(run.exitCode(), 2) << run.describe();
    for (const std::string& part :
         {"bound, but " + reason,
          "which this host cannot reach (it runs on " + m_lab.hostName(ComponentHost) + ")",
          std::string("start it with corba.endpoints set to an address of its host")}) {
      EXPECT_NE(run.err.find(part), std::string::npos) << "missing '" << part << "' in\n"
                                                       << run.describe();
    }
  }
}

// A sender that publishes loopback addresses only cannot be called back by a component on
// another host: it says so before it sends.
TEST_F(AcrossHostsTest, ASenderPublishingLoopbackOnlyIsWarnedBeforeSending) {
  const std::string unavailable = labUnavailable();
  if (!unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  startNameServer();
  ASSERT_FALSE(HasFatalFailure());
  startComponentHost();
  ASSERT_FALSE(HasFailure());
  const ToolRun send = runProcess(m_lab.inside(
      SenderHost, {Programs::rtcSend, "--nameserver", nameServer(), "-o",
                   "corba.endpoints:127.0.0.1:", componentContext() + "/Tolvan0.rtc", "x"}));
  const std::string warning = "rtc-send: warning: this tool publishes loopback addresses only "
                              "(corba.endpoints '127.0.0.1:'), but the target is on another host (" +
                              m_lab.address(ComponentHost) + ":";
  EXPECT_NE(send.err.find(warning), std::string::npos) << send.describe();
  EXPECT_LT(send.err.find(warning), send.err.find("rtc-send: sent")) << send.describe();
}

// On a host whose resolver cannot be reached (the lab's hosts have no route to one), a name
// server given by name is said to be a name that could not be looked up, not a closed port.
TEST_F(AcrossHostsTest, NameServerHostThatCannotBeLookedUpIsSaidAsSuch) {
  const std::string unavailable = labUnavailable();
  if (!unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  const ToolRun send = runProcess(m_lab.inside(
      SenderHost, {Programs::rtcSend, "--nameserver", "names.invalid", "h.host_cxt/T0.rtc", "x"}));
  EXPECT_EQ(send.exitCode(), 2) << send.describe();
  EXPECT_NE(send.err.find("the host name 'names.invalid' could not be looked up"),
            std::string::npos)
      << send.describe();
}

// A transport rule given through corba.args that accepts one host's address only: a peer on
// that host connects and sends, a peer on another is refused, and the component goes on.
TEST_F(AcrossHostsTest, ATransportRuleAcceptsOnlyTheGivenNetwork) {
  const std::string unavailable = labUnavailable();
  if (!unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  startNameServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string allowed = m_lab.address(NameHost);
  test::ChildProcess& component =
      startComponentHost({"-o", "corba.endpoint_unix:NO", "-o",
                          "corba.args:-ORBserverTransportRule \"" + allowed +
                              "/255.255.255.255 tcp\" -ORBserverTransportRule \"* none\""});
  ASSERT_FALSE(HasFailure());

  const ToolRun refused = sendFrom(SenderHost, {"from a refused host"});
  EXPECT_NE(refused.exitCode(), 0) << refused.describe();
  const ToolRun accepted = sendFrom(NameHost, {"from the allowed host"});
  ASSERT_EQ(accepted.exitCode(), 0) << accepted.describe();

  const std::string expected = bannerText() + "from the allowed host\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
}

// A sender cut off by a partition cannot disconnect: the port retires its connection once the
// sender has been unreachable for port.unreachable_timeout, and other hosts' samples are
// printed all along.
TEST_F(AcrossHostsTest, APartitionedSendersConnectionIsRetiredAndSilencesNobody) {
  const std::string unavailable = labUnavailable();
  if (!unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  startNameServer();
  ASSERT_FALSE(HasFatalFailure());
  test::ChildProcess& component =
      startComponentHost({"-o", "port.check_interval:0.2", "-o", "port.unreachable_timeout:1"});
  ASSERT_FALSE(HasFailure());
  test::ChildProcess& cutOff =
      startProcess(m_lab.inside(SenderHost, {Programs::rtcSend, "--nameserver", nameServer(), "-o",
                                             "corba.endpoints:" + m_lab.address(SenderHost) + ":",
                                             "--activate", componentContext() + "/Tolvan0.rtc"}),
                   true);
  ASSERT_TRUE(cutOff.writeStdin("first\n"));
  std::string expected = bannerText() + "first\n";
  ASSERT_EQ(waitForStderr(component, expected.size()), expected);

  const auto connectSender = [&](bool connected) {
    std::string error;
    EXPECT_TRUE(m_lab.setConnected(SenderHost, connected, error)) << error;
  };
  connectSender(false);
  const ToolRun during = sendFrom(NameHost, {"during the cut"});
  EXPECT_EQ(during.exitCode(), 0) << during.describe();
  expected += "during the cut\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);

  std::string shown;
  EXPECT_TRUE(test::waitUntil(
      [&] {
        shown = runProcess(m_lab.inside(NameHost, {Programs::rtcCtl, "--nameserver", nameServer(),
                                                   "show", componentContext() + "/Tolvan0.rtc"}))
                    .out;
        return shown.find("connections: none") != std::string::npos;
      },
      FactDeadline, 500ms))
      << "the cut-off sender's connection is still on the port:\n"
      << shown;

  connectSender(true);
  const ToolRun after = sendFrom(NameHost, {"after the cut"});
  EXPECT_EQ(after.exitCode(), 0) << after.describe();
  expected += "after the cut\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
}

// rtc-echo reading a port on a host that is then cut off: once its port has not reached the
// target for port.unreachable_timeout it ends with 1 and says why, and the target, reachable
// again, has retired its side of the connection too.
TEST_F(AcrossHostsTest, AnEchoWhoseTargetIsCutOffEndsWithOneAndLeavesNoConnection) {
  const std::string unavailable = labUnavailable();
  if (!unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  startNameServer();
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> quickChecks{"-o", "port.check_interval:0.2", "-o",
                                             "port.unreachable_timeout:1"};
  std::vector<std::string> serve{Programs::rtcSend, "--nameserver", nameServer(), "-o",
                                 "corba.endpoints:" + m_lab.address(ComponentHost) + ":",
                                 "--serve", "Pub0"};
  serve.insert(serve.end(), quickChecks.begin(), quickChecks.end());
  test::ChildProcess& publisher = startProcess(m_lab.inside(ComponentHost, serve), true);
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const std::optional<std::string> listing = listFromSenderHost(componentContext());
        return listing && listing->find("Pub0.rtc") != std::string::npos;
      },
      FactDeadline, 200ms))
      << publisher.stderrText();
  const std::string port = componentContext() + "/Pub0.rtc:out";
  std::vector<std::string> echoArgs{Programs::rtcEcho, "--nameserver", nameServer(), "-o",
                                    "corba.endpoints:" + m_lab.address(SenderHost) + ":", port};
  echoArgs.insert(echoArgs.end(), quickChecks.begin(), quickChecks.end());
  test::ChildProcess& echo = startProcess(m_lab.inside(SenderHost, echoArgs));
  ASSERT_TRUE(test::waitUntil(
      [&] {
        publisher.writeStdin("first\n");
        return echo.stdoutText().find("first\n") != std::string::npos || !echo.running();
      },
      FactDeadline, 200ms))
      << echo.stderrText();

  std::string error;
  ASSERT_TRUE(m_lab.setConnected(ComponentHost, false, error)) << error;
  const std::optional<int> status = echo.waitForExit(FactDeadline);
  ASSERT_TRUE(status.has_value()) << "rtc-echo went on while its target was cut off";
  EXPECT_TRUE(test::exitedWith(*status, 1)) << test::describeStatus(*status);
  EXPECT_NE(echo.stderrText().find("rtc-echo: the connection was removed"), std::string::npos)
      << echo.stderrText();

  ASSERT_TRUE(m_lab.setConnected(ComponentHost, true, error)) << error;
  std::string shown;
  EXPECT_TRUE(test::waitUntil(
      [&] {
        shown = runProcess(m_lab.inside(NameHost, {Programs::rtcCtl, "--nameserver", nameServer(),
                                                   "show", componentContext() + "/Pub0.rtc"}))
                    .out;
        return shown.find("rtc-echo.in") == std::string::npos &&
               shown.find("out (DataOutPort)") != std::string::npos;
      },
      FactDeadline, 500ms))
      << "the cut-off reader's connection is still on the port:\n"
      << shown;
}

// The path: a periodic look at the names fails first (the client is dropped), then the
// stop cannot reach the server again. Each name left bound is named in the log.
TEST_F(AcrossHostsTest, AStopCutOffFromTheNameServerSaysWhichNamesStayBound) {
  const std::string unavailable = labUnavailable();
  if (!unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  startNameServer();
  ASSERT_FALSE(HasFatalFailure());
  test::ChildProcess& component = startComponentHost({"-o", "naming.update.interval:0.5"});
  ASSERT_FALSE(HasFailure());
  const std::filesystem::path log = tmp() / ("rtc" + std::to_string(component.pid()) + ".log");

  std::string error;
  ASSERT_TRUE(m_lab.setConnected(ComponentHost, false, error)) << error;
  EXPECT_TRUE(test::waitUntil(
      [&] { return test::readFile(log).find("looking at the names on") != std::string::npos; },
      FactDeadline, 200ms))
      << test::readFile(log);
  ASSERT_EQ(::kill(component.pid(), SIGTERM), 0);
  const std::optional<int> status = component.waitForExit(FactDeadline);
  ASSERT_TRUE(status) << "TolvanComp did not end while cut off from its name server";
  EXPECT_TRUE(test::exitedWith(*status, 0)) << test::describeStatus(*status);

  const std::string text = test::readFile(log);
  const std::string line = "could not unbind " + componentContext() + "/Tolvan0.rtc on " +
                           nameServer() + ": ";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_NE(text.find("the name stays bound there"), std::string::npos) << text;
  ASSERT_TRUE(m_lab.setConnected(ComponentHost, true, error)) << error;
  const std::optional<std::string> listing = listFromSenderHost(componentContext());
  ASSERT_TRUE(listing) << m_lastListFailure;
  EXPECT_NE(listing->find("Tolvan0.rtc"), std::string::npos) << "the log said it stays bound";
}

}  // namespace
}  // namespace tolvan::e2e
