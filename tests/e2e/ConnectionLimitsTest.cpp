// SPDX-License-Identifier: Apache-2.0
// Idle TCP connections under a low descriptor limit: the component answers at the limit and after.
#include "E2eFixture.h"
#include "LoopbackConnection.h"

#include <WaitUntil.h>

#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace tolvan::e2e {
namespace {

using Connections = std::vector<std::unique_ptr<LoopbackConnection>>;

/// The start of a request as a slow reader's attacker sends it: a GIOP 1.2 request header,
/// little-endian, announcing a body that follows (but never completes).
std::string stalledRequest() {
  std::string bytes = {'G', 'I', 'O', 'P', 1, 2, 1, 0};
  const std::uint32_t bodySize = 4096;
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<char>((bodySize >> shift) & 0xff));
  }
  bytes.append(64, '\0');
  return bytes;
}

/// While it lives, sends each connection one more octet of stalledRequest() a second.
class Trickle {
public:
  explicit Trickle(const Connections& connections)
      : m_thread([this, &connections] {
          const std::string request = stalledRequest();
          for (std::size_t at = 0; at < request.size() && !m_stop.load(); ++at) {
            for (const auto& connection : connections) {
              ::send(connection->fd(), &request[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            for (int tenth = 0; tenth < 10 && !m_stop.load(); ++tenth) {
              std::this_thread::sleep_for(100ms);
            }
          }
        }) {}
  ~Trickle() {
    m_stop.store(true);
    m_thread.join();
  }
  Trickle(const Trickle&) = delete;
  Trickle& operator=(const Trickle&) = delete;

private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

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

/// How many descriptors a running process has open, from /proc.
std::size_t openDescriptors(pid_t pid) {
  const std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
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

  /// answers(), for a test to call before it takes the component to its descriptor limit, so
  /// that the path serving a call first runs with descriptors free. UndefinedBehaviorSanitizer
  /// checks each new dynamic type with a pipe; without two free descriptors it reports a false
  /// type mismatch and ends the component. Later checks of that type are cached.
  bool answersBeforeTheLimit() { return answers(); }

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
  ASSERT_TRUE(answersBeforeTheLimit());

  const Connections burst = idleBurst(120);
  EXPECT_TRUE(test::waitUntil([&] { return answers(); }, FactDeadline, 500ms))
      << "never answered again while the idle connections stayed open on this side";
  std::size_t closed = 0;
  for (const auto& connection : burst) {
    closed += connection->closedByPeer() ? 1 : 0;
  }
  EXPECT_GT(closed, 0u) << "no idle connection was closed by the component";
}

TEST_F(ConnectionLimitsTest, ThePeerThatTakesTheLastDescriptorIsAnswered) {
  if (!onPath("prlimit")) {
    GTEST_SKIP() << "needs prlimit (util-linux) to start the component with a low limit";
  }
  // Idle connections are closed after 30 s only: until then, every descriptor stays taken.
  constexpr std::size_t Limit = 64;
  const pid_t pid = startLimited(Limit, Limit).pid();
  ASSERT_FALSE(HasFailure());
  const std::size_t before = openDescriptors(pid);
  ASSERT_TRUE(answersBeforeTheLimit());
  ASSERT_TRUE(test::waitUntil([&] { return openDescriptors(pid) == before; }, FactDeadline))
      << "the first peer's descriptor was not given back";

  // One connection at a time, each accepted before the next, until one descriptor is left.
  Connections held;
  while (openDescriptors(pid) < Limit - 1) {
    const std::size_t open = openDescriptors(pid);
    held.push_back(std::make_unique<LoopbackConnection>(m_port));
    ASSERT_TRUE(test::waitUntil([&] { return openDescriptors(pid) > open; }, FactDeadline, 5ms))
        << "connection " << held.size() << " was not accepted with " << open << " open";
  }
  ASSERT_EQ(openDescriptors(pid), Limit - 1);
  EXPECT_TRUE(answers()) << "the peer that took the last of " << Limit
                         << " descriptors was not answered";
}

TEST_F(ConnectionLimitsTest, PeersThatTrickleTheirRequestsLeaveHonestSendersServed) {
  constexpr int Slow = 300;
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_cur != RLIM_INFINITY && own.rlim_cur < 2 * Slow) {
    GTEST_SKIP() << "the descriptor limit " << own.rlim_cur << " is too low for " << Slow
                 << " connections";
  }
  m_port = test::freeLoopbackPort();
  startProcess(componentCommand({"-o", "corba.endpoints:127.0.0.1:" + std::to_string(m_port),
                                 "-o", "corba.endpoint_unix:NO"}));
  ASSERT_TRUE(waitForBinding());

  const Connections slow = idleBurst(Slow);
  const Trickle trickle(slow);
  // Each of the slow peers has begun its request before the first honest sender comes; idle
  // connections are closed only after 30 s, so every one of them stalls a reading thread here.
  std::this_thread::sleep_for(3s);
  for (int i = 1; i <= 5; ++i) {
    // rtc-send's own bound on each call (10 s) ends a send that no thread reads.
    const ToolRun send =
        runTool(Programs::rtcSend, {"--activate", componentPath(), "honest " + std::to_string(i)});
    EXPECT_EQ(send.exitCode(), 0) << "honest sender " << i << " was not served while " << Slow
                                  << " peers trickle their requests\n"
                                  << send.describe();
    std::this_thread::sleep_for(1s);
  }
}

}  // namespace
}  // namespace tolvan::e2e
