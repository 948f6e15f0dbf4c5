// SPDX-License-Identifier: Apache-2.0
// rtc-echo against a real output port (rtc-send --serve): every basic type in both byte orders,
// how it ends and what it leaves behind, and that a reader who stops never stalls the writer.
#include "E2eFixture.h"

#include <WaitUntil.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvan::e2e {
namespace {

class EchoTest : public E2eFixture {
protected:
  std::string publisherPath() const { return shortHostName() + ".host_cxt/Pub0.rtc"; }
  std::string publisherPort() const { return publisherPath() + ":out"; }

  // rtc-send --serve Pub0 of the type, fed through its standard input; waits until it is bound.
  test::ChildProcess& startPublisher(const std::string& type,
                                     const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{Programs::rtcSend, "--nameserver", nameServerAddress(),
                                  "--serve", "Pub0", "--type", type};
    argv.insert(argv.end(), extra.begin(), extra.end());
    test::ChildProcess& publisher = startProcess(argv, true);
    EXPECT_TRUE(test::waitUntil(
        [&] {
          return !publisher.running() ||
                 runTool(Programs::rtcCtl, {"list"}).out.find("Pub0.rtc") != std::string::npos;
        },
        FactDeadline, 100ms));
    EXPECT_TRUE(publisher.running()) << publisher.stderrText();
    return publisher;
  }

  test::ChildProcess& startEcho(const std::vector<std::string>& args) {
    std::vector<std::string> argv{Programs::rtcEcho, "--nameserver", nameServerAddress(),
                                  publisherPort()};
    argv.insert(argv.end(), args.begin(), args.end());
    return startProcess(argv);
  }

  // How many connections the publisher's port has, as rtc-ctl shows them.
  int publisherConnections() {
    const ToolRun show = runTool(Programs::rtcCtl, {"show", publisherPath()});
    int count = 0;
    for (std::size_t at = show.out.find("rtc-echo.in"); at != std::string::npos;
         at = show.out.find("rtc-echo.in", at + 1)) {
      ++count;
    }
    return count;
  }

  bool waitForConnections(int count) {
    return test::waitUntil([&] { return publisherConnections() == count; }, FactDeadline, 50ms);
  }

  /// rtc-echo with flush, its standard output a FIFO that the test opened (unread, returned)
  /// and never reads; exec, so that the child is rtc-echo itself.
  test::ChildProcess& startStalledEcho(const std::string& fifoName, int& unread) {
    const std::string fifo = (tmp().path() / fifoName).string();
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    unread = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(unread, 0);
    return startProcess({"sh", "-c",
                         "exec " + std::string(Programs::rtcEcho) + " --nameserver " +
                             nameServerAddress() + " --subscription flush " + publisherPort() +
                             " > " + fifo});
  }
};

struct TypeCase {
  const char* type;
  std::vector<std::string> lines;  // what rtc-send reads
  std::vector<std::string> shown;  // what rtc-echo prints
};

std::string longList(int count, bool spaced) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += (i == 0 ? "" : (spaced ? ", " : ",")) + std::to_string(i * 7 - 30000);
  }
  return text;
}

std::vector<TypeCase> typeCases() {
  return {
      {"TimedString", {"plain", "h\xc3\xa9 \x1b[31m\tred"}, {"plain", "h\xc3\xa9 \x1b[31m\tred"}},
      {"TimedLong", {"-2147483648", "7"}, {"-2147483648", "7"}},
      {"TimedULong", {"4294967295"}, {"4294967295"}},
      {"TimedShort", {"-32768"}, {"-32768"}},
      {"TimedDouble", {"0.1", "-2.5e-300"}, {"0.1", "-2.5e-300"}},
      {"TimedFloat", {"0.1"}, {"0.1"}},
      {"TimedBoolean", {"1", "false"}, {"true", "false"}},
      {"TimedOctet", {"255"}, {"255"}},
      {"TimedChar", {"x"}, {"x"}},
      {"TimedWChar", {"\xe2\x82\xac"}, {"\xe2\x82\xac"}},
      {"TimedWString", {"A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}, {"A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}},
      {"TimedLongSeq", {"", "5", longList(10000, true)}, {"[]", "[5]", "[" + longList(10000, false) + "]"}},
      {"TimedStringSeq", {R"(["a,b",""])"}, {R"(["a,b",""])"}},
      {"TimedWStringSeq", {R"(["\u00e9"])"}, {"[\"\xc3\xa9\"]"}},
      {"TimedBooleanSeq", {"true,0"}, {"[true,false]"}},
      {"TimedDoubleSeq", {"[0.5, 1e300]"}, {"[0.5,1e+300]"}},
      {"Time", {R"({"sec":1,"nsec":2})"}, {R"({"sec":1,"nsec":2})"}},
  };
}

// Every type: what rtc-send --type writes, rtc-echo prints in the compact form, the same in
// both byte orders (two readers at once, one of each).
TEST_F(EchoTest, EveryTypeComesOutAsItWasWrittenInBothByteOrders) {
  for (const TypeCase& c : typeCases()) {
    SCOPED_TRACE(c.type);
    test::ChildProcess& publisher = startPublisher(c.type);
    ASSERT_FALSE(HasFailure());
    const std::string count = std::to_string(c.lines.size());
    test::ChildProcess& little = startEcho({"--count", count, "--endian", "little"});
    test::ChildProcess& big = startEcho({"--count", count, "--endian", "big"});
    ASSERT_TRUE(waitForConnections(2)) << little.stderrText() << big.stderrText();
    std::string input;
    std::string expected;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      input += c.lines[i] + "\n";
      expected += c.shown[i] + "\n";
    }
    ASSERT_TRUE(publisher.writeStdin(input));
    for (test::ChildProcess* echo : {&little, &big}) {
      const std::optional<int> status = echo->waitForExit(ToolDeadline);
      ASSERT_TRUE(status.has_value()) << echo->commandLine();
      EXPECT_TRUE(test::exitedWith(*status, 0)) << test::describeStatus(*status) << '\n'
                                                << echo->stderrText();
      EXPECT_EQ(echo->stdoutText(), expected) << echo->commandLine();
      EXPECT_EQ(echo->stderrText(), "rtc-echo: received " + count + ", dropped 0\n");
    }
    publisher.closeStdin();
    const std::optional<int> ended = publisher.waitForExit(ToolDeadline);
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(test::exitedWith(*ended, 0)) << publisher.stderrText();
  }
}

// The JSON records, written by rtc-echo and read back by rtc-send --json, carry 100,000
// samples from one component to another unchanged: none lost, none altered.
TEST_F(EchoTest, AJsonPipeCarriesEverySampleUnchanged) {
  test::ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(runTool(Programs::rtcCtl, {"activate", componentPath()}).exitCode(), 0);
  // Paced, so that the slowest link (the component printing) keeps up, and flush, so that
  // the publisher's own queue drops nothing: what is tested is the pipe.
  test::ChildProcess& publisher = startPublisher("TimedString", {"--rate", "5000"});
  ASSERT_FALSE(HasFailure());
  constexpr int Count = 100000;
  const std::string pipe = std::string(Programs::rtcEcho) + " --nameserver " +
                           nameServerAddress() + " --json --subscription flush --count " +
                           std::to_string(Count) + " " + publisherPort() + " | " +
                           Programs::rtcSend + " --nameserver " + nameServerAddress() +
                           " --json " + componentPath();
  test::ChildProcess& chain = startProcess({"sh", "-c", pipe});
  ASSERT_TRUE(waitForConnections(1)) << chain.stderrText();
  std::string input;
  std::string expected = bannerText();
  for (int i = 0; i < Count; ++i) {
    const std::string text = "sample " + std::to_string(i) + (i % 1000 == 0 ? " \xc3\xa9\x01\"," : "");
    input += text + "\n";
    expected += text + "\n";
  }
  ASSERT_TRUE(publisher.writeStdin(input));
  const std::optional<int> status = chain.waitForExit(120s);
  ASSERT_TRUE(status.has_value()) << chain.stderrText();
  EXPECT_TRUE(test::exitedWith(*status, 0)) << test::describeStatus(*status) << '\n'
                                            << chain.stderrText();
  EXPECT_NE(chain.stderrText().find("rtc-echo: received 100000, dropped 0"), std::string::npos)
      << chain.stderrText();
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
}

// Each way rtc-echo is stopped ends it with the documented status and removes its connection
// from the target; the target's other connection stays.
TEST_F(EchoTest, EachWayOfStoppingEndsWithItsStatusAndLeavesNoConnection) {
  test::ChildProcess& publisher = startPublisher("TimedLong");
  ASSERT_FALSE(HasFailure());
  test::ChildProcess& other = startEcho({});
  ASSERT_TRUE(waitForConnections(1)) << other.stderrText();

  struct Way {
    const char* name;
    std::vector<std::string> args;
    int signal;  // 0: none
    int expected;
  };
  const Way ways[] = {
      {"SIGINT", {}, SIGINT, 0},
      {"SIGTERM", {}, SIGTERM, 0},
      {"duration", {"--duration", "0.5"}, 0, 0},
      {"duration before count", {"--duration", "0.5", "--count", "1000"}, 0, 3},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    test::ChildProcess& echo = startEcho(way.args);
    ASSERT_TRUE(waitForConnections(2)) << echo.stderrText();
    ASSERT_TRUE(publisher.writeStdin("1\n2\n"));
    if (way.signal != 0) {
      ASSERT_TRUE(test::waitUntil([&] { return echo.stdoutText() == "1\n2\n"; }, FactDeadline));
      ::kill(echo.pid(), way.signal);
    }
    const std::optional<int> status = echo.waitForExit(ToolDeadline);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(test::exitedWith(*status, way.expected)) << test::describeStatus(*status) << '\n'
                                                         << echo.stderrText();
    EXPECT_EQ(publisherConnections(), 1);
  }

  // The reader of a pipe that goes away ('| head -1'): a closed standard output is a stop.
  test::ChildProcess& headed = startProcess(
      {"sh", "-c",
       std::string(Programs::rtcEcho) + " --nameserver " + nameServerAddress() + " " +
           publisherPort() + " | head -1"});
  ASSERT_TRUE(waitForConnections(2)) << headed.stderrText();
  for (int i = 0; i < 20 && headed.running(); ++i) {
    ASSERT_TRUE(publisher.writeStdin(std::to_string(i) + "\n"));
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(headed.waitForExit(ToolDeadline).has_value());
  EXPECT_EQ(headed.stdoutText(), "0\n");
  EXPECT_TRUE(waitForConnections(1)) << headed.stderrText();

  // The one left was never touched, and it saw everything.
  EXPECT_TRUE(other.running());
  EXPECT_NE(other.stdoutText().find("1\n2\n1\n2\n"), std::string::npos) << other.stdoutText();
}

// The connection goes from the other side: removed by rtc-ctl, or the target ends. rtc-echo
// ends with 1 and says why.
TEST_F(EchoTest, AConnectionRemovedByTheOtherSideEndsItWithOne) {
  test::ChildProcess& publisher = startPublisher("TimedString");
  ASSERT_FALSE(HasFailure());
  test::ChildProcess& first = startEcho({"--json"});
  ASSERT_TRUE(waitForConnections(1)) << first.stderrText();
  const ToolRun disconnect = runTool(Programs::rtcCtl, {"disconnect", publisherPort()});
  ASSERT_EQ(disconnect.exitCode(), 0) << disconnect.describe();
  std::optional<int> status = first.waitForExit(ToolDeadline);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(test::exitedWith(*status, 1)) << test::describeStatus(*status);
  EXPECT_NE(first.stderrText().find("rtc-echo: the connection was removed"), std::string::npos)
      << first.stderrText();
  EXPECT_NE(first.stdoutText().find("{\"error\":\"the connection was removed"), std::string::npos)
      << first.stdoutText();

  test::ChildProcess& second = startEcho({});
  ASSERT_TRUE(waitForConnections(1)) << second.stderrText();
  publisher.closeStdin();  // the publisher ends, and its component with it
  status = second.waitForExit(ToolDeadline);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(test::exitedWith(*status, 1)) << test::describeStatus(*status);
  EXPECT_NE(second.stderrText().find("rtc-echo: the connection was removed"), std::string::npos)
      << second.stderrText();
}

// rtc-echo killed outright removes nothing itself: the target's peer check retires the
// connection once its peer has been unreachable for port.unreachable_timeout.
TEST_F(EchoTest, AfterACrashTheTargetsPeerCheckRetiresTheConnection) {
  test::ChildProcess& publisher = startPublisher(
      "TimedString", {"-o", "port.check_interval:0.2", "-o", "port.unreachable_timeout:1"});
  ASSERT_FALSE(HasFailure());
  test::ChildProcess& echo = startEcho({});
  ASSERT_TRUE(waitForConnections(1)) << echo.stderrText();
  ASSERT_TRUE(echo.stop(SIGKILL, ToolDeadline).has_value());
  ASSERT_TRUE(publisher.writeStdin("into the void\n"));
  EXPECT_TRUE(waitForConnections(0)) << publisher.stderrText();
  EXPECT_TRUE(publisher.running());
}

// rtc-echo stopped (Ctrl-Z) longer than the target's port.unreachable_timeout: the target
// retires the connection without a word it could send. Continued, rtc-echo finds that out at
// its next check and ends with 1, rather than waiting for ever for samples that never come.
TEST_F(EchoTest, AReaderWhoseConnectionTheTargetRetiredWhileItWasStoppedEndsWithOne) {
  test::ChildProcess& publisher = startPublisher(
      "TimedString", {"-o", "port.check_interval:0.2", "-o", "port.unreachable_timeout:1"});
  ASSERT_FALSE(HasFailure());
  test::ChildProcess& echo = startEcho({"-o", "port.check_interval:0.2"});
  ASSERT_TRUE(waitForConnections(1)) << echo.stderrText();
  ASSERT_EQ(::kill(echo.pid(), SIGSTOP), 0);
  ASSERT_TRUE(publisher.writeStdin("while it was stopped\n"));
  const bool retired = waitForConnections(0);
  ::kill(echo.pid(), SIGCONT);
  ASSERT_TRUE(retired) << publisher.stderrText();
  const std::optional<int> status = echo.waitForExit(ToolDeadline);
  ASSERT_TRUE(status.has_value()) << "rtc-echo still waits on a connection the target dropped";
  EXPECT_TRUE(test::exitedWith(*status, 1)) << test::describeStatus(*status);
  EXPECT_NE(echo.stderrText().find("rtc-echo: the target no longer holds the connection"),
            std::string::npos)
      << echo.stderrText();
}

// A reader whose standard output nobody takes (a paused '| less') holds the writer up in
// nothing, even with flush: rtc-echo answers each put at once and drops what it cannot keep.
// Its output is a FIFO the test opened and never reads; closing it ends rtc-echo (EPIPE).
TEST_F(EchoTest, AStalledReaderNeverStallsTheWriter) {
  test::ChildProcess& publisher = startPublisher("TimedString");
  ASSERT_FALSE(HasFailure());
  int unread = -1;
  test::ChildProcess& stalled = startStalledEcho("stalled.fifo", unread);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(waitForConnections(1)) << stalled.stderrText();
  constexpr int Count = 50000;
  std::string input;
  for (int i = 0; i < Count; ++i) {
    input += "a sample long enough to fill a pipe soon, number " + std::to_string(i) + "\n";
  }
  ASSERT_TRUE(publisher.writeStdin(input));
  publisher.closeStdin();
  const std::optional<int> status = publisher.waitForExit(ToolDeadline);
  ::close(unread);  // the reader goes: rtc-echo's blocked write fails, and it ends
  ASSERT_TRUE(status.has_value()) << "the writer was held up";
  EXPECT_TRUE(test::exitedWith(*status, 0)) << publisher.stderrText();
  EXPECT_EQ(publisher.stderrText(), "rtc-send: written 50000, to nobody 0, puts refused 0\n");
  const std::optional<int> echoStatus = stalled.waitForExit(ToolDeadline);
  ASSERT_TRUE(echoStatus.has_value());
  EXPECT_TRUE(test::exitedWith(*echoStatus, 0)) << test::describeStatus(*echoStatus);
  const std::string said = stalled.stderrText();
  EXPECT_EQ(said.find(", dropped 0\n"), std::string::npos) << "nothing was dropped: " << said;
}

// A reader whose output nobody takes still ends in order on SIGTERM (a paused '| less' and
// Ctrl-C): its write that waits for the reader gives way to the signal, and its connection goes.
TEST_F(EchoTest, AStalledReaderStillEndsOnSigterm) {
  test::ChildProcess& publisher = startPublisher("TimedString");
  ASSERT_FALSE(HasFailure());
  int unread = -1;
  test::ChildProcess& stalled = startStalledEcho("never-read.fifo", unread);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(waitForConnections(1)) << stalled.stderrText();
  std::string input;
  for (int i = 0; i < 20000; ++i) {
    input += "a sample long enough to fill a pipe soon, number " + std::to_string(i) + "\n";
  }
  ASSERT_TRUE(publisher.writeStdin(input));
  // Until the pipe holds a page (a pipe may get no more when the user has many) and stays as
  // it is: rtc-echo, with far more to write, waits in its write.
  const auto queued = [&] {
    int bytes = 0;
    return ::ioctl(unread, FIONREAD, &bytes) == 0 ? bytes : -1;
  };
  ASSERT_TRUE(test::waitUntil([&] { return queued() >= 4096; }, FactDeadline, 20ms))
      << queued() << " bytes in the pipe\n"
      << stalled.stderrText();
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const int before = queued();
        std::this_thread::sleep_for(300ms);
        return queued() == before;
      },
      FactDeadline, 0ms));
  const std::optional<int> status = stalled.stop(SIGTERM, 10s);
  ::close(unread);
  ASSERT_TRUE(status.has_value()) << "rtc-echo did not end on SIGTERM while its reader stalled";
  EXPECT_TRUE(test::exitedWith(*status, 0)) << test::describeStatus(*status) << '\n'
                                            << stalled.stderrText();
  EXPECT_TRUE(waitForConnections(0)) << "its connection stayed";
}

// --stats: a line per window with rates, intervals and the delay said to assume agreeing
// clocks, and a summary at the end.
TEST_F(EchoTest, StatsSayRatesIntervalsAndDelays) {
  test::ChildProcess& publisher = startPublisher("TimedDouble", {"--rate", "200"});
  ASSERT_FALSE(HasFailure());
  test::ChildProcess& echo = startEcho({"--stats", "--window", "0.2", "--count", "100"});
  ASSERT_TRUE(waitForConnections(1)) << echo.stderrText();
  std::string input;
  for (int i = 0; i < 100; ++i) {
    input += std::to_string(i) + ".5\n";
  }
  ASSERT_TRUE(publisher.writeStdin(input));
  const std::optional<int> status = echo.waitForExit(ToolDeadline);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(test::exitedWith(*status, 0)) << echo.stderrText();
  const std::string out = echo.stdoutText();
  EXPECT_NE(out.find(" samples/s, "), std::string::npos) << out;
  EXPECT_NE(out.find(", interval min "), std::string::npos) << out;
  EXPECT_NE(out.find("; delay tm->arrival (assumes the clocks agree) median "), std::string::npos)
      << out;
  EXPECT_NE(out.find("\nsummary: 100 samples in "), std::string::npos) << out;
  EXPECT_NE(out.find("; dropped 0\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("50.5"), std::string::npos) << "--stats prints no samples";
}

// What rtc-echo cannot read: an input port, a port that is not there; usage errors.
TEST_F(EchoTest, RefusesWhatItCannotReadWithTwo) {
  startBoundComponent();
  ASSERT_FALSE(HasFailure());
  const ToolRun input = runTool(Programs::rtcEcho, {componentPath() + ":message"});
  EXPECT_EQ(input.exitCode(), 2) << input.describe();
  EXPECT_NE(input.err.find("Tolvan0.message is a DataInPort, not an output port"),
            std::string::npos)
      << input.err;
  // With --json the failure is a JSON object on standard output too, for scripts.
  const ToolRun inputJson = runTool(Programs::rtcEcho, {"--json", componentPath() + ":message"});
  EXPECT_EQ(inputJson.exitCode(), 2) << inputJson.describe();
  EXPECT_EQ(inputJson.out,
            "{\"error\":\"Tolvan0.message is a DataInPort, not an output port\",\"exit_status\":2}\n")
      << inputJson.describe();
  const ToolRun missing = runTool(Programs::rtcEcho, {componentPath() + ":nothing"});
  EXPECT_EQ(missing.exitCode(), 2) << missing.describe();
  const ToolRun both = runTool(Programs::rtcEcho, {"--json", "--csv", componentPath() + ":x"});
  EXPECT_EQ(both.exitCode(), 2) << both.describe();
  const ToolRun help = runProcess({Programs::rtcEcho, "--help"});
  EXPECT_EQ(help.exitCode(), 0);
  EXPECT_NE(help.out.find("Exit status: 0 stopped as asked"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace tolvan::e2e
