// SPDX-License-Identifier: Apache-2.0
// How TolvanComp stops while samples arrive and while something it waits for does not answer:
// what was accepted is printed, the stop ends within its bound and the name never stays behind.
#include "E2eFixture.h"
#include "HostilePort.h"
#include "TimedStringPush.h"

#include <OrbFixture.h>
#include <WaitUntil.h>

#include <DataPort.hh>
#include <RTC.hh>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <sstream>

namespace tolvan::e2e {
namespace {

using test::ChildProcess;
using test::describeStatus;
using test::exitedWith;

// The stop's own bound is 10 s as a whole; this only catches a stop that hangs.
constexpr std::chrono::milliseconds StopBound = 40s;
// How TolvanComp ends when its stop had to abandon a callback that did not return.
constexpr int AbandonedStopStatus = 3;

/// The environment entry for a component whose stop is abandoned on purpose. It ends by _exit
/// while the threads its stop would have joined (a port's finished peer watch among them) are
/// still unjoined, which a thread-checking build reports as leaked threads and then changes the
/// exit status for. Only those leak reports are turned off, and only for that process; races
/// are still reported.
std::string abandonedStopCheckerOptions() {
  const char* inherited = std::getenv("TSAN_OPTIONS");
  return std::string("TSAN_OPTIONS=") + (inherited != nullptr ? std::string(inherited) + ":" : "") +
         "report_thread_leaks=0";
}

/// A peer port that answers one step of the connection protocol only when released: the
/// notify_connect of a connect (as the last port of the chain), or the notify_disconnect of a
/// disconnect.
class SilentPeerPort : public test::HostilePort {
public:
  enum class Silent { OnConnect, OnDisconnect };

  explicit SilentPeerPort(Silent silent)
      : HostilePort(
            [this, silent](RTC::ConnectorProfile&) {
              holdIf(silent == Silent::OnConnect);
              return RTC::RTC_OK;
            },
            false) {
    setDisconnect([this, silent] {
      holdIf(silent == Silent::OnDisconnect);
      return RTC::RTC_OK;
    });
  }

  /// Lets every held call return.
  void release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_released = true;
    }
    m_releasedCv.notify_all();
  }
  int heldCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
  }

private:
  void holdIf(bool hold) {
    if (!hold) {
      return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_held;
    m_releasedCv.wait(lock, [this] { return m_released; });
  }

  mutable std::mutex m_mutex;  // guards m_released and m_held: ORB threads wait, the test frees
  std::condition_variable m_releasedCv;
  bool m_released = false;
  int m_held = 0;
};

/// Silent peers, released and deactivated however the test ends.
class SilentPeers {
public:
  SilentPeerPort& add(SilentPeerPort::Silent silent) {
    m_ports.emplace_back(new SilentPeerPort(silent));
    m_ports.back()->activate(test::TestOrb::instance().rootPoa());
    return *m_ports.back();
  }
  ~SilentPeers() {
    for (auto& port : m_ports) {
      port->release();
      port->deactivate();
    }
  }

private:
  std::vector<PortableServer::Servant_var<SilentPeerPort>> m_ports;
};

RTC::ConnectorProfile timedStringProfile(const std::vector<RTC::PortService_ptr>& ports) {
  RTC::ConnectorProfile profile;
  profile.name = "stop test";
  profile.connector_id = "";
  profile.ports.length(static_cast<CORBA::ULong>(ports.size()));
  for (CORBA::ULong i = 0; i < ports.size(); ++i) {
    profile.ports[i] = RTC::PortService::_duplicate(ports[i]);
  }
  const std::pair<const char*, const char*> settings[] = {{"dataport.dataflow_type", "push"},
                                                          {"dataport.interface_type", "corba_cdr"},
                                                          {"dataport.subscription_type", "flush"},
                                                          {"dataport.data_type", "TimedString"}};
  profile.properties.length(4);
  for (CORBA::ULong i = 0; i < 4; ++i) {
    profile.properties[i].name = settings[i].first;
    profile.properties[i].value <<= settings[i].second;
  }
  return profile;
}

// The line where two texts first differ, for a readable failure on long outputs.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  std::istringstream want(expected);
  std::istringstream got(actual);
  std::string w;
  std::string g;
  for (int line = 1; std::getline(want, w); ++line) {
    if (!std::getline(got, g) || g != w) {
      return "line " + std::to_string(line) + ": expected '" + w + "', got '" + g + "'";
    }
  }
  return std::getline(got, g) ? "extra line '" + g + "'" : "none";
}

class StopUnderFaultsTest : public E2eFixture {
protected:
  ~StopUnderFaultsTest() override {
    stopChildren();
    if (m_consoleReader >= 0) {
      ::close(m_consoleReader);
    }
  }

  RTC::RTObject_var component() {
    CORBA::Object_var obj = test::TestOrb::instance().orb()->string_to_object(
        ("corbaname::" + nameServerAddress() + "#" + componentPath()).c_str());
    return RTC::RTObject::_narrow(obj);
  }

  RTC::PortService_var messagePort(RTC::RTObject_ptr rtc) {
    RTC::PortServiceList_var ports = rtc->get_ports();
    EXPECT_EQ(ports->length(), 1u);
    return ports->length() == 0 ? RTC::PortService::_nil() : RTC::PortService::_duplicate(ports[0]);
  }

  void activate(RTC::RTObject_ptr rtc) {
    RTC::ExecutionContextList_var owned = rtc->get_owned_contexts();
    ASSERT_EQ(owned->length(), 1u);
    ASSERT_EQ(owned[0]->activate_component(rtc), RTC::RTC_OK);
  }

  // Connects with only the input port in the profile, as scripts do, and returns the endpoint.
  OpenRTM::InPortCdr_var connectDirectly(RTC::PortService_ptr port) {
    RTC::ConnectorProfile profile = timedStringProfile({port});
    EXPECT_EQ(port->connect(profile), RTC::RTC_OK);
    CORBA::Object_var obj;
    for (CORBA::ULong i = 0; i < profile.properties.length(); ++i) {
      if (std::strcmp(profile.properties[i].name.in(), "dataport.corba_cdr.inport_ref") == 0) {
        profile.properties[i].value >>= CORBA::Any::to_object(obj.out());
      }
    }
    EXPECT_FALSE(CORBA::is_nil(obj)) << "no endpoint in the connector profile";
    return OpenRTM::InPortCdr::_unchecked_narrow(obj);
  }

  // The endpoint of a direct connection to the component, activated.
  OpenRTM::InPortCdr_var activateAndConnectDirectly() {
    RTC::RTObject_var rtc = component();
    RTC::PortService_var port = messagePort(rtc);
    activate(rtc);
    return connectDirectly(port);
  }

  // TolvanComp with standard error into a pipe that is never read: a console that stopped.
  ChildProcess& startWithBlockedConsole() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0) << std::strerror(errno);
    m_consoleReader = fds[0];
    test::ChildOptions options;
    options.stderrFd = fds[1];
    options.env.push_back(abandonedStopCheckerOptions());  // its stop is abandoned
    ChildProcess& child = startProcess(componentCommand(), options);
    ::close(fds[1]);  // the component holds the only writing end
    EXPECT_TRUE(waitForBinding()) << componentPath() << " never appeared";
    return child;
  }

  std::string logOf(const ChildProcess& child) {
    return test::readFile(tmp() / ("rtc" + std::to_string(child.pid()) + ".log"));
  }

private:
  int m_consoleReader = -1;
};

TEST_F(StopUnderFaultsTest, SigtermInAFloodPrintsEverySampleThatWasAccepted) {
  constexpr int Samples = 100000;
  ChildProcess& child = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  OpenRTM::InPortCdr_var endpoint = activateAndConnectDirectly();
  ASSERT_FALSE(HasFailure());

  std::string accepted = bannerText();
  int acceptedCount = 0;
  bool refused = false;
  for (int i = 0; i < Samples && !refused; ++i) {
    const std::string text = "sample " + std::to_string(i);
    const OpenRTM::CdrData data = encodeTimedString(static_cast<CORBA::ULong>(i), text);
    for (;;) {
      OpenRTM::PortStatus status = OpenRTM::PORT_ERROR;
      try {
        status = endpoint->put(data);
      } catch (const CORBA::Exception&) {
        // Gone: neither accepted nor refused in words.
      }
      if (status == OpenRTM::BUFFER_FULL) {
        std::this_thread::yield();
        continue;  // as a sender that retries does
      }
      if (status == OpenRTM::PORT_OK) {
        accepted += text + "\n";
        ++acceptedCount;
      } else {
        refused = true;
      }
      break;
    }
    if (i == Samples / 2) {
      ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    }
  }
  EXPECT_TRUE(refused) << "every sample was accepted: the stop came too late to show anything";
  EXPECT_GT(acceptedCount, Samples / 2);

  const std::optional<int> status = child.waitForExit(StopBound);
  ASSERT_TRUE(status) << "TolvanComp did not end after SIGTERM";
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  const std::string printed = child.stderrText();
  EXPECT_EQ(printed.size(), accepted.size()) << firstDifference(accepted, printed);
  EXPECT_TRUE(printed == accepted) << firstDifference(accepted, printed);
}

TEST_F(StopUnderFaultsTest, AnInactiveComponentPrintsNothingAndTheLogCountsWhatWaits) {
  ChildProcess& child = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  const ToolRun send = runTool(Programs::rtcSend, {componentPath(), "one", "two", "three"});
  ASSERT_EQ(send.exitCode(), 0) << send.describe();

  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const std::optional<int> status = child.waitForExit(StopBound);
  ASSERT_TRUE(status) << "TolvanComp did not end after SIGTERM";
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  EXPECT_EQ(child.stderrText(), bannerText());
  EXPECT_NE(logOf(child).find("Tolvan0: 3 accepted samples left unread"), std::string::npos)
      << logOf(child);
}

// How the stop was asked for while the component's console blocks it.
struct BlockedStop {
  const char* name;
  bool exitFirst;  // a remote exit(), which meets the blocked callback, before SIGTERM
};

void PrintTo(const BlockedStop& stop, std::ostream* os) {
  *os << stop.name;
}

class BlockedConsoleStop : public StopUnderFaultsTest,
                           public ::testing::WithParamInterface<BlockedStop> {};

TEST_P(BlockedConsoleStop, EndsWithinItsBoundUnboundAndNonZero) {
  ChildProcess& child = startWithBlockedConsole();
  ASSERT_FALSE(HasFailure());
  OpenRTM::InPortCdr_var endpoint = activateAndConnectDirectly();
  ASSERT_FALSE(HasFailure());

  // Samples of 200 characters until the buffer stays full: onExecute is then blocked writing.
  const std::string line(200, 'x');
  const auto refusedSince = [&] {
    for (int i = 0; i < 20000; ++i) {
      const auto first = std::chrono::steady_clock::now();
      while (endpoint->put(encodeTimedString(0, line)) == OpenRTM::BUFFER_FULL) {
        if (std::chrono::steady_clock::now() - first > 2s) {
          return true;
        }
        std::this_thread::sleep_for(10ms);
      }
    }
    return false;
  };
  ASSERT_TRUE(refusedSince()) << "the component kept reading with its console blocked";

  if (GetParam().exitFirst) {
    // Refused once the busy callback has had its bounded wait; the stop that follows must not
    // free what that exit() touched.
    const ToolRun exit = runTool(Programs::rtcCtl, {"exit", componentPath()});
    EXPECT_NE(exit.exitCode(), 0) << exit.describe();
  }
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const std::optional<int> status = child.waitForExit(StopBound);
  ASSERT_TRUE(status) << "TolvanComp did not end with its console blocked";
  EXPECT_TRUE(exitedWith(*status, AbandonedStopStatus)) << describeStatus(*status);
  EXPECT_FALSE(componentBound()) << "still bound after the end:\n" << names().list();
  EXPECT_NE(logOf(child).find("stop did not finish in time"), std::string::npos) << logOf(child);
}

INSTANTIATE_TEST_SUITE_P(Ways, BlockedConsoleStop,
                         ::testing::Values(BlockedStop{"Sigterm", false},
                                           BlockedStop{"ExitThenSigterm", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StopUnderFaultsTest, PeerSilentOnNotifyConnectHoldsNeitherTheReaderNorTheStop) {
  ChildProcess& child = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  RTC::RTObject_var rtc = component();
  RTC::PortService_var ours = messagePort(rtc);
  SilentPeers peers;
  SilentPeerPort& silent = peers.add(SilentPeerPort::Silent::OnConnect);

  // The silent peer is named second, so the component's port calls it in the middle of connect.
  auto connecting =
      std::async(std::launch::async, [profile = timedStringProfile({ours.in(), silent.ref()}),
                                      ours = RTC::PortService::_duplicate(ours.in())]() mutable {
        try {
          return ours->connect(profile);
        } catch (const CORBA::Exception&) {
          return RTC::RTC_ERROR;
        }
      });
  ASSERT_TRUE(test::waitUntil([&] { return silent.heldCalls() == 1; }, FactDeadline, 20ms));

  // A connect still waiting is no connection the port reads: another sender's text shows.
  const ToolRun send = runTool(Programs::rtcSend, {"--activate", componentPath(), "still read"});
  EXPECT_EQ(send.exitCode(), 0) << send.describe();
  const std::string expected = bannerText() + "still read\n";
  EXPECT_EQ(waitForStderr(child, expected.size()), expected);

  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const std::optional<int> status = child.waitForExit(StopBound);
  ASSERT_TRUE(status) << "TolvanComp did not end while a peer held its connect";
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  EXPECT_FALSE(componentBound()) << "still bound after the end:\n" << names().list();
  EXPECT_NE(connecting.get(), RTC::RTC_OK);
}

// However the component is ended, by the process's stop or by a peer's exit() or finalize(),
// its calls to peers that do not answer share one deadline, and the name goes.
enum class Ending { Sigterm, Exit, Finalize };

const char* endingName(Ending ending) {
  switch (ending) {
    case Ending::Sigterm: return "Sigterm";
    case Ending::Exit: return "Exit";
    case Ending::Finalize: return "Finalize";
  }
  return "?";
}

void PrintTo(Ending ending, std::ostream* os) {
  *os << endingName(ending);
}

class PeersSilentOnNotifyDisconnect : public StopUnderFaultsTest,
                                      public ::testing::WithParamInterface<Ending> {};

TEST_P(PeersSilentOnNotifyDisconnect, ShareOneDeadlineHoweverTheComponentEnds) {
  constexpr int Peers = 100;  // port.max_connections; at the old 5 s a call, 500 s
  ChildProcess& child = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  RTC::RTObject_var rtc = component();
  RTC::PortService_var ours = messagePort(rtc);
  SilentPeers peers;
  for (int i = 0; i < Peers; ++i) {
    SilentPeerPort& silent = peers.add(SilentPeerPort::Silent::OnDisconnect);
    RTC::ConnectorProfile profile = timedStringProfile({ours.in(), silent.ref()});
    ASSERT_EQ(ours->connect(profile), RTC::RTC_OK);
  }

  const auto start = std::chrono::steady_clock::now();
  if (GetParam() == Ending::Sigterm) {
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  } else {
    // Bounded here only so that a component that hangs fails the test rather than holding it.
    omniORB::setClientCallTimeout(rtc, static_cast<CORBA::ULong>(StopBound.count()));
    const RTC::ReturnCode_t rc = GetParam() == Ending::Exit ? rtc->exit() : rtc->finalize();
    EXPECT_EQ(rc, RTC::RTC_OK);
    EXPECT_LE(std::chrono::steady_clock::now() - start, 10s) << "the call took past the deadline";
  }
  const std::optional<int> status = child.waitForExit(StopBound);
  ASSERT_TRUE(status) << "TolvanComp did not end while its peers did not answer";
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  EXPECT_FALSE(componentBound()) << "still bound after the end:\n" << names().list();
}

INSTANTIATE_TEST_SUITE_P(Endings, PeersSilentOnNotifyDisconnect,
                         ::testing::Values(Ending::Sigterm, Ending::Exit, Ending::Finalize),
                         [](const auto& info) { return endingName(info.param); });

}  // namespace
}  // namespace tolvan::e2e
