// SPDX-License-Identifier: Apache-2.0
// TolvanComp's standard error is the component's own: the ORB's messages go to the log, start-up
// problems are said there on purpose.
#include "E2eFixture.h"
#include "LoopbackConnection.h"

#include <WaitUntil.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace tolvan::e2e {
namespace {

using test::ChildProcess;

/// Sends octets to 127.0.0.1:port on a new connection, then waits for the peer to close it.
bool sendRaw(int port, const std::string& octets) {
  const LoopbackConnection connection(port);
  if (connection.fd() < 0 || ::send(connection.fd(), octets.data(), octets.size(), MSG_NOSIGNAL) !=
                                 static_cast<ssize_t>(octets.size())) {
    return false;
  }
  timeval wait{5, 0};
  ::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char reply[256];
  while (::recv(connection.fd(), reply, sizeof reply, 0) > 0) {
  }
  return true;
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

/// A descriptor closed when it goes.
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int value) : fd(value) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }
  void reset() {
    if (fd >= 0) {
      ::close(fd);
    }
    fd = -1;
  }
};

/// Reads from fd until text holds at least length bytes, the writer is gone, or FactDeadline.
void readUntil(int fd, std::size_t length, std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + FactDeadline;
  while (text.size() < length && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      return;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

class ConsoleTest : public E2eFixture {
protected:
  /// Sends texts through rtc-send, activating the component; they must all be accepted.
  void send(const std::vector<std::string>& texts) {
    std::vector<std::string> args{"--activate", componentPath()};
    args.insert(args.end(), texts.begin(), texts.end());
    const ToolRun run = runTool(Programs::rtcSend, args);
    EXPECT_EQ(run.exitCode(), 0) << run.describe();
  }
};

// Texts a peer might send to take over a terminal: colours, clearing, a title, a bell, a
// carriage return that rewrites the line, and the C1 form of CSI.
const std::vector<std::string> terminalHostile = {
    "\x1b[31mred\x1b[0m \x1b[2J\x1b]0;title\x07",
    "over\rwritten",
    "\xc2\x9b"
    "2J",
    "tab\there",
    "h8 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xc3\xbc",
    "caf\xe9"};

TEST_F(ConsoleTest, AFileGetsTextsByteForByte) {
  ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  send(terminalHostile);
  std::string expected = bannerText();
  for (const std::string& text : terminalHostile) {
    expected += text + "\n";
  }
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
}

TEST_F(ConsoleTest, ATerminalIsShownControlCharactersVisibly) {
  OwnedFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(master.fd, 0) << std::strerror(errno);
  ASSERT_EQ(::grantpt(master.fd), 0);
  ASSERT_EQ(::unlockpt(master.fd), 0);
  OwnedFd slave(::open(::ptsname(master.fd), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(slave.fd, 0) << std::strerror(errno);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave.fd, &raw), 0);
  ::cfmakeraw(&raw);  // what the program writes arrives unchanged, no "\r" added to line ends
  ASSERT_EQ(::tcsetattr(slave.fd, TCSANOW, &raw), 0);

  test::ChildOptions options;
  options.stderrFd = slave.fd;
  startProcess(componentCommand(), options);
  slave.reset();
  ASSERT_TRUE(waitForBinding());
  send(terminalHostile);

  const std::string expected = bannerText() +
                               "\\x1b[31mred\\x1b[0m \\x1b[2J\\x1b]0;title\\x07\n"
                               "over\\x0dwritten\n"
                               "\\u009b2J\n"
                               "tab\there\n"
                               "h8 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xc3\xbc\n"
                               "caf\\xe9\n";
  std::string shown;
  readUntil(master.fd, expected.size(), shown);
  EXPECT_EQ(shown, expected);
}

// As `TolvanComp 2>&1 | head -5`: once the reader has gone, the next sample cannot be shown.
TEST_F(ConsoleTest, AConsoleThatGoesAwayStopsTheComponentWithAFailureStatus) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  OwnedFd reader(fds[0]);
  OwnedFd writer(fds[1]);
  test::ChildOptions options;
  options.stderrFd = writer.fd;
  ChildProcess& component = startProcess(componentCommand(), options);
  writer.reset();  // the component holds the only writing end
  ASSERT_TRUE(waitForBinding());

  send({"first"});
  const std::string first = bannerText() + "first\n";
  std::string read;
  readUntil(reader.fd, first.size(), read);
  ASSERT_EQ(read, first);
  reader.reset();

  // Whether these are still accepted depends on how far the stop has come; they are not shown.
  runTool(Programs::rtcSend, {componentPath(), "second", "third"});
  const std::optional<int> status = component.waitForExit(FactDeadline);
  ASSERT_TRUE(status) << "TolvanComp still runs after its standard error went away";
  EXPECT_TRUE(test::exitedWith(*status, 1)) << test::describeStatus(*status);
  EXPECT_FALSE(componentBound()) << componentPath() << " is still bound";
  const std::string log =
      test::readFile(tmp() / ("rtc" + std::to_string(component.pid()) + ".log"));
  EXPECT_NE(log.find("standard error cannot be written"), std::string::npos) << log;
}

TEST_F(ConsoleTest, AStandardErrorClosedFromTheStartStopsTheComponentToo) {
  std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" 2>&-"};
  const std::vector<std::string> command = componentCommand();
  argv.insert(argv.end(), command.begin(), command.end());
  ChildProcess& component = startProcess(argv);
  const std::optional<int> status = component.waitForExit(FactDeadline);
  ASSERT_TRUE(status) << "TolvanComp runs with its standard error closed";
  EXPECT_TRUE(test::exitedWith(*status, 1)) << test::describeStatus(*status);
  EXPECT_FALSE(componentBound());
  const std::string log =
      test::readFile(tmp() / ("rtc" + std::to_string(component.pid()) + ".log"));
  EXPECT_NE(log.find("standard error cannot be written"), std::string::npos) << log;
  EXPECT_EQ(log.find("Tolvan Component"), std::string::npos) << "the banner went into the log";
}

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
