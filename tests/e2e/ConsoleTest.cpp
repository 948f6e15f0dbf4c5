// SPDX-License-Identifier: Apache-2.0
// TolvanComp's standard error is the component's own: the ORB's messages go to the log, start-up
// problems are said there on purpose.
#include "E2eFixture.h"

#include <WaitUntil.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace tolvan::e2e {
namespace {

using test::ChildProcess;

/// Sends octets to 127.0.0.1:port on a new connection, then waits for the peer to close it.
bool sendRaw(int port, const std::string& octets) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool sent =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, octets.data(), octets.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(octets.size());
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char reply[256];
  while (sent && ::recv(fd, reply, sizeof reply, 0) > 0) {
  }
  ::close(fd);
  return sent;
}

/// A GIOP 1.2 message header (little-endian) of the given type and body.
std::string giopMessage(char type, const std::string& body) {
  std::string message = "GIOP";
  message += {1, 2, 1, type};
  const auto size = static_cast<std::uint32_t>(body.size());
  for (int shift = 0; shift < 32; shift += 8) {
    message.push_back(static_cast<char>((size >> shift) & 0xff));
  }
  return message + body;
}

class ConsoleTest : public E2eFixture {};

TEST_F(ConsoleTest, MalformedRequestsAreLoggedAndNeverReachStandardError) {
  const int port = test::freeLoopbackPort();
  ChildProcess& component =
      startBoundComponent({"-o", "corba.endpoints:127.0.0.1:" + std::to_string(port)});
  ASSERT_FALSE(HasFailure());

  // A request whose header is cut short, and a reply sent to a server: both protocol errors.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sendRaw(port, giopMessage(0, std::string(8, '\0'))));
    ASSERT_TRUE(sendRaw(port, giopMessage(1, "abc")));
  }
  const std::filesystem::path log = tmp() / ("rtc" + std::to_string(component.pid()) + ".log");
  EXPECT_TRUE(
      test::waitUntil([&] { return test::readFile(log).find("WARN: orb: ") != std::string::npos; },
                      FactDeadline, 100ms))
      << test::readFile(log);

  const ToolRun send = runTool(Programs::rtcSend, {"--activate", componentPath(), "after"});
  ASSERT_EQ(send.exitCode(), 0) << send.describe();
  const std::string expected = bannerText() + "after\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
}

TEST_F(ConsoleTest, AnOrbThatCannotStartSaysWhyOnStandardError) {
  // The name server's own port is taken for certain.
  const std::string taken = "127.0.0.1:" + std::to_string(names().port());
  const ToolRun run = runProcess(
      {Programs::tolvanComp, "-o", "corba.endpoints:" + taken, "-o", "logger.enable:NO"});
  EXPECT_NE(run.exitCode(), 0) << run.describe();
  EXPECT_NE(run.err.find("giop:tcp:" + taken), std::string::npos) << run.describe();
  EXPECT_EQ(run.err.find("omniORB"), std::string::npos) << run.describe();
}

}  // namespace
}  // namespace tolvan::e2e
