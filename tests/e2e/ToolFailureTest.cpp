// SPDX-License-Identifier: Apache-2.0
// The tools' failure paths against a live name server and TolvanComp: message and exit status.
#include "E2eFixture.h"

#include <StoppedProcess.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>

namespace tolvan::e2e {
namespace {

// Exit statuses the tools document.
constexpr int Refused = 1;
constexpr int NotFound = 2;  // also a bad command line

enum class Tool { Send, Ctl };

struct FailureCase {
  const char* name;
  Tool tool;
  /// Arguments after "--nameserver <address>"; {path} is the component's path, {host} its host
  /// context, {dead} a loopback address where no name server listens, {hung} one that accepts
  /// connections and never answers, {ns} the name server, {conf} the configuration file.
  std::vector<std::string> args;
  int exitCode;
  /// Each must appear in stderr, after the same substitutions.
  std::vector<std::string> messageParts;
  /// Fed to the tool's standard input; empty: /dev/null.
  std::string input = {};
  /// What the component prints after its banner, when the case says.
  std::optional<std::string> printed = std::nullopt;
  /// "KEY=VALUE" entries of the tool's environment, after the same substitutions.
  std::vector<std::string> env = {};
  /// The arguments name the name server themselves: no "--nameserver <address>" first.
  bool ownNameServer = false;
  /// Written to the configuration file the tool reads, when not empty.
  std::string configFile = {};
  /// Each must appear in stdout.
  std::vector<std::string> outputParts = {};
  /// Standard error must be exactly this, when given.
  std::optional<std::string> exactError = std::nullopt;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class ToolFailureTest : public E2eFixture, public ::testing::WithParamInterface<FailureCase> {
protected:
  std::string substituted(std::string text) const {
    text = std::regex_replace(text, std::regex("\\{ns\\}"), nameServerAddress());
    text = std::regex_replace(text, std::regex("\\{hung\\}"), m_hung.address);
    text = std::regex_replace(text, std::regex("\\{conf\\}"), (tmp() / "rtc.conf").string());
    text = std::regex_replace(text, std::regex("\\{path\\}"), componentPath());
    text = std::regex_replace(text, std::regex("\\{host\\}"), shortHostName() + ".host_cxt");
    return std::regex_replace(text, std::regex("\\{dead\\}"), m_dead);
  }

  // Runs the case's tool with its environment and input (closed after it).
  ToolRun runCase(const FailureCase& c, const std::vector<std::string>& args) {
    std::vector<std::string> argv{c.tool == Tool::Send ? Programs::rtcSend : Programs::rtcCtl};
    if (!c.ownNameServer) {
      argv.insert(argv.end(), {"--nameserver", nameServerAddress()});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildOptions options;
    options.pipeStdin = true;
    for (const auto& entry : c.env) {
      options.env.push_back(substituted(entry));
    }
    test::ChildProcess& child = startProcess(argv, options);
    EXPECT_TRUE(c.input.empty() || child.writeStdin(c.input));
    child.closeStdin();
    ToolRun run;
    run.command = child.commandLine();
    run.status = child.waitForExit(ToolDeadline).value_or(-1);
    run.out = child.stdoutText();
    run.err = child.stderrText();
    return run;
  }

  // A name server that takes connections (the kernel completes them) and never answers.
  struct HungServer {
    HungServer() {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(fd, 16) == 0 &&
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        this->address = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
      }
    }
    ~HungServer() {
      if (fd >= 0) {
        ::close(fd);
      }
    }
    HungServer(const HungServer&) = delete;
    HungServer& operator=(const HungServer&) = delete;
    int fd = -1;
    std::string address;
  };

  // Free a moment ago and nothing of this test listens there.
  std::string m_dead = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
  HungServer m_hung;
  test::ChildProcess* m_component = nullptr;
};

TEST_P(ToolFailureTest, SaysWhatFailedAndExitsWithTheDocumentedStatus) {
  const FailureCase& c = GetParam();
  m_component = &startBoundComponent();
  ASSERT_FALSE(HasFailure());

  ASSERT_FALSE(m_hung.address.empty()) << "no loopback socket for the hung name server";
  if (!c.configFile.empty()) {
    std::ofstream(tmp() / "rtc.conf") << c.configFile;
  }
  std::vector<std::string> args;
  for (const auto& a : c.args) {
    args.push_back(substituted(a));
  }
  const ToolRun run = runCase(c, args);
  EXPECT_EQ(run.exitCode(), c.exitCode) << run.describe();
  const std::string prefix = c.tool == Tool::Send ? "rtc-send: " : "rtc-ctl: ";
  if (!c.messageParts.empty()) {
    EXPECT_NE(run.err.find(prefix), std::string::npos) << run.describe();
  }
  for (const auto& part : c.messageParts) {
    EXPECT_NE(run.err.find(substituted(part)), std::string::npos)
        << "missing '" << substituted(part) << "' in\n"
        << run.describe();
  }
  for (const auto& part : c.outputParts) {
    EXPECT_NE(run.out.find(substituted(part)), std::string::npos)
        << "missing '" << substituted(part) << "' in stdout of\n"
        << run.describe();
  }
  if (c.exactError) {
    EXPECT_EQ(run.err, substituted(*c.exactError)) << run.describe();
  }
  if (c.printed) {
    const std::string expected = bannerText() + *c.printed;
    EXPECT_EQ(waitForStderr(*m_component, expected.size()), expected);
  }
  // A failure changes nothing: the component still serves under its name.
  EXPECT_TRUE(componentBound());
}

const FailureCase Cases[] = {
    {"SendNameServerUnreachable",
     Tool::Send,
     {"--nameserver", "{dead}", "{path}", "x"},
     NotFound,
     {"{dead}", "unreachable"}},
    {"SendUnknownPath",
     Tool::Send,
     {"{host}/Nobody0.rtc", "x"},
     NotFound,
     {"no binding 'Nobody0.rtc'", "bound there: Tolvan0.rtc"}},
    {"SendMistypedPathSuggestsTheBoundName",
     Tool::Send,
     {"{host}/Tolvan1.rtc", "x"},
     NotFound,
     {"no binding 'Tolvan1.rtc'", "did you mean 'Tolvan0.rtc'?"}},
    {"SendPathWithoutItsKind",
     Tool::Send,
     {"{host}/Tolvan0", "x"},
     NotFound,
     {"no binding 'Tolvan0'", "did you mean 'Tolvan0.rtc'?"}},
    {"SendUnknownHost",
     Tool::Send,
     {"--nameserver", "no-such-host.invalid:2809", "{path}", "x"},
     NotFound,
     {"the host name 'no-such-host.invalid' is not known"}},
    {"SendPortValueLeftOut", Tool::Send, {"--port", "{path}", "x"}, NotFound, {"--port"}},
    {"SendOptionInPlaceOfAValue",
     Tool::Send,
     {"{path}", "--port", "--activate", "x"},
     NotFound,
     {"--port needs a value"}},
    {"SendToInactiveTargetSaysTheSamplesWait",
     Tool::Send,
     {"{path}", "x"},
     0,
     {"is not active", "--activate", "sent 1"}},
    // The line before the NUL is printed; the NUL line and what follows are not sent.
    {"SendStopsAtALineHoldingNul",
     Tool::Send,
     {"--activate", "{path}"},
     Refused,
     {"line 2 holds a NUL byte", "sent 1"},
     std::string("before\nnul\0after\nlater\n", 23),
     std::string("before\n")},
    {"SendUnknownPort",
     Tool::Send,
     {"--port", "nosuch", "{path}", "x"},
     NotFound,
     {"no port 'nosuch'", "Tolvan0.message"}},
    {"SendWithoutTarget", Tool::Send, {}, NotFound, {"TARGET"}},
    {"SendUnknownOption", Tool::Send, {"--bogus", "{path}", "x"}, NotFound, {"--bogus"}},
    // Not activated, so nothing empties the one-sample buffer: the second sample meets it full.
    {"SendRefusedWhileTheBufferStaysFull",
     Tool::Send,
     {"--buffer-length", "1", "--timeout", "0.5", "{path}", "a", "b"},
     Refused,
     {"BUFFER_FULL"}},
    {"CtlNameServerUnreachable",
     Tool::Ctl,
     {"--nameserver", "{dead}", "list"},
     NotFound,
     {"{dead}", "unreachable"}},
    {"CtlUnknownPath",
     Tool::Ctl,
     {"show", "{host}/Nobody0.rtc"},
     NotFound,
     {"no binding 'Nobody0.rtc'"}},
    {"CtlUnknownPort",
     Tool::Ctl,
     {"connect", "{path}:nosuch", "{path}:message"},
     NotFound,
     {"no port 'nosuch'", "Tolvan0.message"}},
    {"CtlWrongDataType",
     Tool::Ctl,
     {"connect", "{path}:message", "{path}:message", "--property",
      "dataport.data_type=IDL:RTC/TimedLong:1.0"},
     Refused,
     {"does not offer dataport.data_type=IDL:RTC/TimedLong:1.0"}},
    {"CtlRefusedTransition", Tool::Ctl, {"reset", "{path}"}, Refused, {"PRECONDITION_NOT_MET"}},
    // A new component is Inactive already.
    {"CtlDeactivateWhatIsInactive", Tool::Ctl, {"deactivate", "{path}"}, 0, {"already Inactive"}},
    {"CtlUnknownCommand", Tool::Ctl, {"explode", "{path}"}, NotFound, {"explode"}},
    // A path that is not bound at the root is looked for in the host contexts: a command that
    // only reads takes the one match, one that changes something names it and refuses.
    {"CtlShowTakesTheOnePathOfAHostContext",
     Tool::Ctl,
     {"show", "Tolvan0.rtc"},
     0,
     {"Tolvan0.rtc is not bound at the root of {ns}; taking {path}"}},
    {"CtlExitAsksForTheFullPath",
     Tool::Ctl,
     {"exit", "Tolvan0.rtc"},
     NotFound,
     {"it is bound as {path}: give that full path"}},
    {"CtlConnectAsksForTheFullPath",
     Tool::Ctl,
     {"connect", "Tolvan0.rtc:message", "{path}:message"},
     NotFound,
     {"it is bound as {path}: give that full path"}},
    {"SendAsksForTheFullPath",
     Tool::Send,
     {"Tolvan0.rtc", "x"},
     NotFound,
     {"it is bound as {path}: give that full path"}},
    {"SendTakesNoPortInTheTarget",
     Tool::Send,
     {"Tolvan0.rtc:message", "x"},
     NotFound,
     {"'Tolvan0.rtc:message' looks like TARGET:PORT, where a TARGET belongs (Tolvan0.rtc)"}},
    {"CtlMistypedPortGetsTheNearestOne",
     Tool::Ctl,
     {"disconnect", "{path}:messge"},
     NotFound,
     {"no port 'messge'", "did you mean 'message'?"}},
    {"SendMistypedPortGetsTheNearestOne",
     Tool::Send,
     {"--port", "messge", "{path}", "x"},
     NotFound,
     {"did you mean 'message'?"}},
    {"OptionWithEqualsSaysHowToWriteIt",
     Tool::Ctl,
     {"-o", "corba.nameservers=127.0.0.1:2809", "list"},
     NotFound,
     {"use KEY:VALUE (-o corba.nameservers:127.0.0.1:2809)"}},
    {"CtlListGivesUpOnANameServerThatNeverAnswers",
     Tool::Ctl,
     {"--nameserver", "{hung}", "--call-timeout", "1", "list"},
     NotFound,
     {"{hung}", "TIMEOUT"},
     {},
     std::nullopt,
     {},
     true},
    {"SendGivesUpOnANameServerThatNeverAnswers",
     Tool::Send,
     {"--nameserver", "{hung}", "--call-timeout", "1", "{path}", "x"},
     NotFound,
     {"{hung}", "TIMEOUT"},
     {},
     std::nullopt,
     {},
     true},
    {"CallTimeoutThatIsNoNumber",
     Tool::Ctl,
     {"--call-timeout", "soon", "list"},
     NotFound,
     {"--call-timeout must be a number of seconds"}},
    // --nameserver, then TOLVAN_NAMESERVER, then corba.nameservers.
    {"EnvironmentNamesTheNameServer",
     Tool::Ctl,
     {"-o", "corba.nameservers:{dead}", "show", "{path}"},
     0,
     {},
     {},
     std::nullopt,
     {"TOLVAN_NAMESERVER={ns}"},
     true},
    {"NameServerOptionWinsOverTheEnvironment",
     Tool::Send,
     {"--nameserver", "{ns}", "{path}", "x"},
     0,
     {"sent 1"},
     {},
     std::nullopt,
     {"TOLVAN_NAMESERVER={dead}"},
     true},
    {"CtlJsonErrorIsAlsoADocument",
     Tool::Ctl,
     {"--json", "show", "{host}/Nobody0.rtc"},
     NotFound,
     {"no binding 'Nobody0.rtc'"},
     {},
     std::nullopt,
     {},
     false,
     {},
     {"\"error\": \"", "no binding 'Nobody0.rtc'", "\"exit_status\": 2"}},
    // A tool run beside the component reads its configuration: what only the component uses is
    // not the tool's to judge; the tool's own keys are named with file and line.
    {"ToolIsSilentAboutTheComponentsKeys",
     Tool::Ctl,
     {"show", "{path}"},
     0,
     {},
     {},
     std::nullopt,
     {},
     false,
     "exec_cxt.periodic.rate: 0\nnaming.formats: ,,,\nport.max_connections: many\n",
     {"Tolvan0"},
     ""},
    {"ToolNamesTheLineOfItsOwnKeys",
     Tool::Ctl,
     {"show", "{path}"},
     0,
     {"{conf}:2: unknown configuration key corba.nameserver 'x' ignored (did you mean "
      "corba.nameservers?)"},
     {},
     std::nullopt,
     {},
     false,
     "exec_cxt.periodic.rate: 0\ncorba.nameserver: x\n"},
};

// Typed input: rtc-send says once that it reads lines until end of input (script(1) gives it a
// terminal; ^D ends the input there).
TEST_F(E2eFixture, SendReadingATerminalSaysSoOnce) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "script(1) is not installed";
  }
  test::ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  const std::string command = std::string(Programs::rtcSend) + " --nameserver " +
                              nameServerAddress() + " --activate " + componentPath();
  test::ChildProcess& typing = startProcess({"script", "-qec", command, "/dev/null"}, true);
  ASSERT_TRUE(typing.writeStdin("typed\n"));
  const std::string expected = bannerText() + "typed\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
  ASSERT_TRUE(typing.writeStdin("\x04"));
  const std::optional<int> status = typing.waitForExit(ToolDeadline);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(test::exitedWith(*status, 0)) << test::describeStatus(*status);
  const std::string out = typing.stdoutText();
  const std::string notice = "rtc-send: reading lines from the terminal until end of input";
  EXPECT_NE(out.find(notice), std::string::npos) << out;
  EXPECT_EQ(out.find(notice), out.rfind(notice)) << out;
}

// A receiver that stops answering mid-put: the sample may arrive later, so it is neither sent
// nor refused.
TEST_F(E2eFixture, SendReportsATimedOutPutAsNotConfirmed) {
  test::ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  test::ChildProcess& sender =
      startProcess({Programs::rtcSend, "--nameserver", nameServerAddress(),
                    "-ORBclientCallTimeOutPeriod", "2000", "--activate", componentPath()},
                   true);
  ASSERT_TRUE(sender.writeStdin("first\n"));
  const std::string first = bannerText() + "first\n";
  ASSERT_EQ(waitForStderr(component, first.size()), first);

  const test::StoppedProcess frozen(component.pid());
  ASSERT_TRUE(frozen.stopped());
  ASSERT_TRUE(sender.writeStdin("second\n"));
  sender.closeStdin();
  const std::optional<int> status = sender.waitForExit(ToolDeadline);
  ASSERT_TRUE(status.has_value());
  const std::string err = sender.stderrText();
  EXPECT_TRUE(test::exitedWith(*status, 3)) << test::describeStatus(*status) << '\n' << err;
  for (const char* part :
       {"sample 2 not confirmed: TIMEOUT", "may have got it", "could not remove the connection",
        "sent 1, retried 0, refused 0, "
        "not confirmed 1"}) {
    EXPECT_NE(err.find(part), std::string::npos) << "missing '" << part << "' in\n" << err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolFailureTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvan::e2e
