// SPDX-License-Identifier: Apache-2.0
// Name server, TolvanComp and rtc-send on three simulated hosts (network namespaces).
#include "E2eFixture.h"
#include "NetworkLab.h"

#include <WaitUntil.h>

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

  NetworkLab m_lab{3, tmp() / "ip"};
  std::string m_lastListFailure;  // what nameclt said when a listing last failed
};

TEST_F(AcrossHostsTest, SamplesCrossFromOneHostToAnotherThroughASharedNameServer) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to make network namespaces";
  }
  if (!onPath("ip")) {
    GTEST_SKIP() << "needs ip (iproute2) to make network namespaces";
  }
  std::string error;
  if (!m_lab.create(error)) {
    GTEST_SKIP() << "network namespaces are not available here: " << error;
  }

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

  test::ChildProcess& component = startProcess(
      m_lab.inside(ComponentHost, {Programs::tolvanComp, "-o", "corba.nameservers:" + nameServer(),
                                   "-o", "corba.endpoints:" + m_lab.address(ComponentHost) + ":",
                                   "-o", "logger.file_name:" + (tmp() / "rtc%p.log").string()}));
  const std::string host = m_lab.hostName(ComponentHost) + ".host_cxt";
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const std::optional<std::string> listing = listFromSenderHost(host);
        return listing && listing->find("Tolvan0.rtc") != std::string::npos;
      },
      FactDeadline, 200ms))
      << "TolvanComp never registered on " << nameServer() << ": " << m_lastListFailure;

  const ToolRun send = runProcess(
      m_lab.inside(SenderHost, {Programs::rtcSend, "--nameserver", nameServer(), "-o",
                                "corba.endpoints:" + m_lab.address(SenderHost) + ":", "--activate",
                                host + "/Tolvan0.rtc", "one", "two", "three"}));
  ASSERT_EQ(send.exitCode(), 0) << send.describe();

  const std::string expected = expectedText("banner-one-two-three.txt");
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
}

}  // namespace
}  // namespace tolvan::e2e
