// SPDX-License-Identifier: Apache-2.0
// A burst of idle TCP connections under a low descriptor limit: the component answers again.
#include "E2eFixture.h"
#include "LoopbackConnection.h"

#include <WaitUntil.h>

#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace tolvan::e2e {
namespace {

using Connections = std::vector<std::unique_ptr<LoopbackConnection>>;

/// The soft and hard "Max open files" of a running process, from /proc.
std::pair<std::string, std::string> descriptorLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max open files", 0) == 0) {
      std::istringstream fields(line.substr(std::string("Max open files").size()));
      std::string soft;
      std::string hard;
      fields >> soft >> hard;
      return {soft, hard};
    }
  }
  return {};
}

class ConnectionLimitsTest : public E2eFixture {
protected:
  /// Starts TolvanComp under `prlimit --nofile=soft:hard` on a TCP port of its own.
  test::ChildProcess& startLimited(rlim_t soft, rlim_t hard, std::vector<std::string> extra = {}) {
    m_port = test::freeLoopbackPort();
    extra.insert(extra.begin(), {"-o", "corba.endpoints:127.0.0.1:" + std::to_string(m_port), "-o",
                                 "corba.endpoint_unix:NO"});
    std::vector<std::string> argv = componentCommand(extra);
    argv.insert(argv.begin(),
                {"prlimit", "--nofile=" + std::to_string(soft) + ":" + std::to_string(hard)});
    test::ChildProcess& component = startProcess(argv);
    EXPECT_TRUE(waitForBinding());
    return component;
  }

  /// Opens count connections that never send anything.
  Connections idleBurst(int count) {
    Connections burst;
    for (int i = 0; i < count; ++i) {
      burst.push_back(std::make_unique<LoopbackConnection>(m_port));
      EXPECT_GE(burst.back()->fd(), 0) << "connection " << i;
    }
    return burst;
  }

  bool answers() { return runTool(Programs::rtcCtl, {"show", componentPath()}).exitCode() == 0; }

  int m_port = 0;
};

TEST_F(ConnectionLimitsTest, ALowSoftLimitIsRaisedSoABurstDoesNotExhaustIt) {
  if (!onPath("prlimit")) {
    GTEST_SKIP() << "needs prlimit (util-linux) to start the component with a low limit";
  }
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  constexpr int Burst = 300;
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 2 * Burst) {
    GTEST_SKIP() << "the hard descriptor limit " << own.rlim_max << " is too low to show it";
  }
  test::ChildProcess& component = startLimited(64, own.rlim_max);
  ASSERT_FALSE(HasFailure());
  const auto [soft, hard] = descriptorLimits(component.pid());
  EXPECT_EQ(soft, hard) << "the soft limit was not raised to the hard one";

  const Connections burst = idleBurst(Burst);
  EXPECT_TRUE(answers()) << "unreachable while " << Burst << " idle connections are open";
  for (const auto& connection : burst) {
    EXPECT_FALSE(connection->closedByPeer()) << "an idle connection was closed too early";
  }
}

TEST_F(ConnectionLimitsTest, IdleConnectionsAreClosedSoTheComponentAnswersAgain) {
  if (!onPath("prlimit")) {
    GTEST_SKIP() << "needs prlimit (util-linux) to start the component with a low limit";
  }
  // A hard limit the burst exhausts, and a short idle time given as a user would.
  startLimited(64, 64, {"-o", "corba.args:-ORBinConScanPeriod 2 -ORBscanGranularity 1"});
  ASSERT_FALSE(HasFailure());

  const Connections burst = idleBurst(120);
  EXPECT_TRUE(test::waitUntil([&] { return answers(); }, FactDeadline, 500ms))
      << "never answered again while the idle connections stayed open on this side";
  std::size_t closed = 0;
  for (const auto& connection : burst) {
    closed += connection->closedByPeer() ? 1 : 0;
  }
  EXPECT_GT(closed, 0u) << "no idle connection was closed by the component";
}

}  // namespace
}  // namespace tolvan::e2e
