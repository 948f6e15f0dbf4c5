// SPDX-License-Identifier: Apache-2.0
// rtc-ctl and rtc-send as processes against a private name server: empty, unreachable, unknown.
#include <ChildProcess.h>
#include <NameServer.h>
#include <TempDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace tolvan::test;

namespace {

using Args = std::vector<std::string>;

// What one tool process left behind. A status of -1 means it did not end in time; otherwise the
// status is read through exitedWith() and describeStatus(), not compared with an exit code
// directly.
struct Outcome {
  int status = -1;  // raw wait status
  std::string out;
  std::string err;
};

// Runs the tools as child processes. GoogleTest builds a new fixture for each test, so no test
// sees another's directory.
class ToolsSmoke : public ::testing::Test {
protected:
  // Runs a tool to completion; its ORB stays on loopback like every server in the tests.
  Outcome run(const std::string& program, const Args& args) {
    // The endpoint option goes ahead of the caller's arguments: {"list"} becomes program, -o, the
    // endpoint, list. A test may pass a further -o of its own, so the tools have to accept the
    // option more than once.
    Args argv{program, "-o", "corba.endpoints:127.0.0.1:"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.workDir = m_dir.path();  // no rtc.conf of the caller's directory is read
    ChildProcess child(argv, m_dir.path(), options);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a timeout the caller still gets an Outcome, with status -1 and whatever output there
    // was.
    const auto status = child.waitForExit(60s);
    EXPECT_TRUE(status.has_value()) << child.commandLine() << " did not end";
    return {status.value_or(-1), child.stdoutText(), child.stderrText()};
  }

  static void expectMentions(const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << "'" << part << "' missing from: " << text;
  }

  // Working directory of the tools and parent of the name server's directory. As a fixture member
  // it outlives a NameServer local to a test body, so the server ends before its directory does.
  TempDir m_dir{"tools-smoke"};
};

TEST_F(ToolsSmoke, ListOfAnEmptyNameServerIsEmptyAndSucceeds) {
  NameServer ns(m_dir / "ns");
  // The server list comes from --nameserver or, as the runtime reads it, from corba.nameservers.
  for (const Args& server :
       {Args{"--nameserver", ns.address()}, Args{"-o", ns.nameserversOption()}}) {
    // A copy, since the same list grows through the pass: server options, then list, then --json
    // for the second run.
    Args args = server;
    args.push_back("list");
    const Outcome text = run(RTC_CTL, args);
    EXPECT_TRUE(exitedWith(text.status, 0)) << describeStatus(text.status) << text.err;
    EXPECT_EQ(text.out, "");
    // Nothing for a script to read, and a line for the person, whatever stdout is.
    EXPECT_EQ(text.err, "rtc-ctl: no components on " + ns.address() + "\n");

    args.push_back("--json");
    const Outcome json = run(RTC_CTL, args);
    EXPECT_TRUE(exitedWith(json.status, 0)) << describeStatus(json.status) << json.err;
    // These match the text literally, including the space after each colon, so a change in the
    // JSON layout fails here as well as a change in content.
    expectMentions(json.out, "\"address\": \"" + ns.address() + "\"");
    expectMentions(json.out, "\"reachable\": true");
    expectMentions(json.out, "\"components\": []");
  }
  // On a terminal too (script gives rtc-ctl one; the note goes to stderr, which shares it).
  if (std::system("command -v script >/dev/null 2>&1") == 0) {
    // script takes the command as a single string for a shell, so the parts are joined by spaces
    // and none may contain one. This path bypasses run(), so the loopback endpoint is repeated by
    // hand.
    const std::string command = std::string(RTC_CTL) +
                                " -o corba.endpoints:127.0.0.1: " + "--nameserver " + ns.address() +
                                " list";
    ChildOptions options;
    options.workDir = m_dir.path();
    // With -e script ends with the command's own exit status, so the check for 0 is about rtc-ctl.
    // -q leaves out script's start and end messages, and /dev/null takes the typescript.
    ChildProcess child({"script", "-qec", command, "/dev/null"}, m_dir.path(), options);
    const auto status = child.waitForExit(60s);
    // ASSERT, because the next line dereferences status.
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status) << child.stdoutText();
    // Looked for in stdout, where script copies everything the terminal shows. Only a part is
    // matched, as a terminal turns the newline into CR LF.
    expectMentions(child.stdoutText(), "no components on " + ns.address());
  }
}

TEST_F(ToolsSmoke, UnreachableNameServerIsNamedWithStatusTwo) {
  const std::string address = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  // A failed list still writes its JSON report to stdout, while the message for the person goes to
  // stderr.
  const Outcome list = run(RTC_CTL, {"--nameserver", address, "list", "--json"});
  EXPECT_TRUE(exitedWith(list.status, 2)) << describeStatus(list.status);
  expectMentions(list.err, "name server " + address + " is unreachable");
  expectMentions(list.out, "\"reachable\": false");

  const Outcome send = run(RTC_SEND, {"--nameserver", address, "h.host_cxt/T0.rtc", "hello"});
  EXPECT_TRUE(exitedWith(send.status, 2)) << describeStatus(send.status);
  expectMentions(send.err, "h.host_cxt/T0.rtc on name server " + address + ": unreachable");
}

TEST_F(ToolsSmoke, UnknownPathNamesServerAndMissingPart) {
  NameServer ns(m_dir / "ns");
  // The target carries its server in front of the path, so no --nameserver is passed below.
  const std::string target = ns.address() + "/nohost.host_cxt/Nobody0.rtc";
  // The server is empty, so the lookup already fails at the first part of the path: the message
  // names nohost.host_cxt, not Nobody0.rtc.
  const std::string expected = "nohost.host_cxt/Nobody0.rtc on name server " + ns.address() +
                               ": no binding 'nohost.host_cxt' at the root";
  // The disconnect case adds a port to the target, yet the expected text is the same, without
  // ":message".
  for (const auto& [program, args] :
       {std::make_pair(std::string(RTC_CTL), Args{"show", target}),
        std::make_pair(std::string(RTC_CTL), Args{"activate", target}),
        std::make_pair(std::string(RTC_CTL), Args{"disconnect", target + ":message"}),
        std::make_pair(std::string(RTC_SEND), Args{target, "hello"})}) {
    const Outcome outcome = run(program, args);
    EXPECT_TRUE(exitedWith(outcome.status, 2)) << program << ": " << describeStatus(outcome.status);
    expectMentions(outcome.err, expected);
    EXPECT_EQ(outcome.out, "");
  }
}

TEST_F(ToolsSmoke, UsageErrorsAndVersion) {
  for (const std::string program : {RTC_CTL, RTC_SEND}) {
    const Outcome version = run(program, {"--version"});
    EXPECT_TRUE(exitedWith(version.status, 0));
    expectMentions(version.out, TOLVAN_VERSION_TEXT);
    const Outcome help = run(program, {"--help"});
    EXPECT_TRUE(exitedWith(help.status, 0));
    expectMentions(help.out, "Usage: ");
    const auto exitStatus = help.out.find("Exit status");
    // Has to stop the test here: npos + 1 wraps to 0, and the search below would then find nothing
    // and pass on a help text without the section.
    ASSERT_NE(exitStatus, std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("Exit status", exitStatus + 1), std::string::npos) << help.out;
  }
  // Each row is a command line and a part of the message it must produce. The values sit at or
  // past an edge: a rate of 0, a length with trailing text, a timeout one above the limit of
  // 4294967.
  const struct {
    const char* program;
    Args args;
    const char* mentions;
  } cases[] = {
      {RTC_CTL, {}, "no command"},
      {RTC_CTL, {"frobnicate"}, "unknown command 'frobnicate'"},
      {RTC_CTL, {"show"}, "wrong number of arguments"},
      {RTC_CTL, {"list", "--property", "a=b"}, "--property"},
      {RTC_CTL, {"connect", "T0.rtc", "T1.rtc:in"}, "expected TARGET:PORT"},
      {RTC_SEND, {}, "no TARGET"},
      {RTC_SEND, {"--type", "x"}, "is no type rtc-send knows; it knows Time, TimedState"},
      {RTC_SEND, {"--rate", "0", "T0.rtc"}, "--rate"},
      {RTC_SEND, {"--endian", "middle", "T0.rtc"}, "--endian"},
      {RTC_SEND, {"--buffer-length", "2x", "T0.rtc"}, "--buffer-length"},
      {RTC_SEND, {"--timeout", "1e300", "T0.rtc"}, "--timeout must be a number of seconds from 0"},
      {RTC_SEND, {"--timeout", "4294968", "T0.rtc"}, "from 0 to 4294967"},
      {RTC_SEND, {"-o", "novalue", "T0.rtc"}, "KEY:VALUE"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.program, c.args);
    EXPECT_TRUE(exitedWith(outcome.status, 2))
        << c.program << ": " << describeStatus(outcome.status);
    // An unreachable server gives status 2 as well, so it is this text that shows the command line
    // itself was refused.
    expectMentions(outcome.err, c.mentions);
  }
}

}  // namespace
