// SPDX-License-Identifier: Apache-2.0
// What TolvanComp tells the person at the terminal when a start-up setting cannot be used: one
// line each, before the banner where it can be known before the component exists.
#include "E2eFixture.h"

#include <WaitUntil.h>

#include <signal.h>

#include <fstream>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace tolvan::e2e {
namespace {

using test::describeStatus;
using test::exitedWith;
using test::killedBy;

// Starts TolvanComp with various settings and compares what it writes to standard error, and how
// it ends, with the expected result. The table of cases goes through one test body, which puts
// together the problem lines, the banner and, where creation fails, a closing line; in the other
// cases the component must still get bound to its name. Separate tests cover a name server that
// comes up late, an ORB that cannot be made, and the options that print something and exit.
constexpr const char* Prefix = "TolvanComp: ";

// The last two members have defaults, so a row with three values describes a component that starts
// and needs no configuration file. The marks {conf} and {ns} are replaced in args and lines, but
// configFile is written as it stands.
struct StartupCase {
  const char* name;
  std::vector<std::string> args;
  /// Lines expected before the banner, without the program's prefix.
  std::vector<std::string> lines;
  /// The creation fails: "Component create failed." after the banner, then SIGABRT.
  bool creationFails = false;
  /// Written to the configuration file the children read, when not empty.
  std::string configFile = {};
};

void PrintTo(const StartupCase& c, std::ostream* os) {
  *os << c.name;
}

class StartupMessagesTest : public E2eFixture, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupMessagesTest, SaysEachProblemOnceBeforeTheBanner) {
  const StartupCase& c = GetParam();
  const std::string conf = (tmp() / "rtc.conf").string();
  // {conf}: the configuration file's path; {ns}: the name server's address.
  const auto substituted = [&](std::string text) {
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"{conf}", conf}, {"{ns}", nameServerAddress()}}) {
      // Each search begins at the start of the text again, so a value that contained its own mark
      // would keep this loop going forever.
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
        text.replace(at, mark.size(), value);
      }
    }
    return text;
  };
  if (!c.configFile.empty()) {
    // The temporary stream is closed at the end of this statement, so the whole content is in the
    // file before the component is started.
    std::ofstream(conf) << c.configFile;
  }
  std::vector<std::string> args;
  for (const std::string& arg : c.args) {
    args.push_back(substituted(arg));
  }
  std::string expected;
  for (const std::string& line : c.lines) {
    expected += Prefix + substituted(line) + "\n";
  }
  // The banner comes after all the problem lines, and since the text is compared as a whole, a
  // message printed too late fails the case.
  expected += bannerText();
  if (c.creationFails) {
    // Started without waiting for a name, because a component that is not created never gets
    // bound.
    test::ChildProcess& component = startComponent(args);
    const std::optional<int> status = component.waitForExit(FactDeadline);
    ASSERT_TRUE(status) << "TolvanComp kept running without its component";
    EXPECT_TRUE(killedBy(*status, SIGABRT)) << describeStatus(*status);
    EXPECT_EQ(component.stderrText(), expected + "Component create failed.\n");
    return;
  }
  // What was used instead works: the component serves under its name.
  test::ChildProcess& component = startBoundComponent(args);
  ASSERT_FALSE(HasFailure());
  // Exact equality also catches a message said twice and any extra line, which is what the rows
  // with no expected lines rely on.
  EXPECT_EQ(component.stderrText(), expected);
}

const StartupCase Cases[] = {
    {"RateZero",
     {"-o", "exec_cxt.periodic.rate:0"},
     {"exec_cxt.periodic.rate '0' is not a rate the execution context can run (a number of Hz "
      "above 0, at most 1000000): the component cannot be created"},
     true},
    {"RateOutOfRange",
     {"-o", "exec_cxt.periodic.rate:1e9"},
     {"exec_cxt.periodic.rate '1e9' is not a rate the execution context can run (a number of Hz "
      "above 0, at most 1000000): the component cannot be created"},
     true},
    {"UnknownContextType",
     {"-o", "exec_cxt.periodic.type:NoSuchContext"},
     {"exec_cxt.periodic.type 'NoSuchContext' is not a kind of execution context (known: "
      "PeriodicExecutionContext, ExtTrigExecutionContext): the component cannot be created"},
     true},
    {"FormatsThatNameNothing",
     {"-o", "naming.formats:,,,"},
     {"naming.formats ',,,' gives no name path: using %h.host_cxt/%n.rtc (naming.enable: NO "
      "registers no names)"}},
    {"MisspelledKey",
     {"-o", "corba.nameserver:127.0.0.1:1"},
     {"unknown configuration key corba.nameserver '127.0.0.1:1' ignored (did you mean "
      "corba.nameservers?)"}},
    {"ArgumentsThatAreNoOptions",
     {"--activate", "-x"},
     {"'--activate' is not an option of TolvanComp; ignored (-h lists the options)",
      "'-x' is not an option of TolvanComp; ignored (-h lists the options)"}},
    {"LogFileThatCannotBeOpened",
     {"-o", "logger.file_name:/nonexistent/tolvan.log"},
     {"logger.file_name: cannot open log file '/nonexistent/tolvan.log' (No such file or "
      "directory); not logging there"}},
    {"DocumentedKeyThisRuntimeDoesNotUseIsOnlyLogged", {"-o", "manager.shutdown_auto:NO"}, {}},
    {"FileSettingsAreNamedByFileAndLine",
     {},
     {"{conf}:4: unknown configuration key corba.nameserver 'x' ignored (did you mean "
      "corba.nameservers?)",
      "{conf}:2: exec_cxt.periodic.rate '0' is not a rate the execution context can run (a number "
      "of Hz above 0, at most 1000000): the component cannot be created"},
     true,
     "\xef\xbb\xbf# written elsewhere\nexec_cxt.periodic.rate: 0\n\ncorba.nameserver: x\n"},
    // The tools' option wins over -o, wherever it is given.
    {"NameServerOptionOfTheTools",
     {"-o", "corba.nameservers:127.0.0.1:1", "--nameserver", "{ns}"},
     {}},
};

// The row's name ends the test's name, as in
// Cases/StartupMessagesTest.SaysEachProblemOnceBeforeTheBanner/RateZero, so it must be unique and
// free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, StartupMessagesTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A name server that does not answer at start-up is said once; when it comes up later and gets
// the name, the console hears nothing more.
TEST_F(E2eFixture, NameServerThatDoesNotAnswerIsSaidOnceAtStartUp) {
  // Nothing is started on this port yet, so the first attempt to reach it fails; the late server
  // is given the same number further down.
  const int port = test::freeLoopbackPort();
  const std::string late = "127.0.0.1:" + std::to_string(port);
  // The live server is in the list too, so the component can be seen as bound while the other one
  // is still missing. The short update interval is there so that the late server is tried again
  // well before the deadline.
  test::ChildProcess& component =
      startBoundComponent({"-o", "corba.nameservers:" + nameServerAddress() + "," + late, "-o",
                           "naming.update.interval:0.2"});
  ASSERT_FALSE(HasFailure());
  const std::string line =
      std::string(Prefix) + "corba.nameservers: name server " + late + " cannot be reached";
  // The live server is bound first: the line may follow a moment later.
  EXPECT_TRUE(test::waitUntil(
      [&] { return component.stderrText().find(line) != std::string::npos; }, FactDeadline, 50ms))
      << component.stderrText();
  const std::string before = component.stderrText();
  // The first and the last match are at the same place only if the line occurs once. Both would
  // also be equal if it were missing, but the wait above has already reported that.
  EXPECT_EQ(before.find(line), before.rfind(line)) << before;

  test::NameServer lateServer(tmp() / "late-names", port);
  EXPECT_TRUE(test::waitUntil(
      [&] { return lateServer.list().find(shortHostName() + ".host_cxt") != std::string::npos; },
      FactDeadline, 100ms))
      << "the component was never bound on the late name server";
  // Compared with the text saved before the late server started, so neither a repeated complaint
  // nor a message about the success may appear.
  EXPECT_EQ(component.stderrText(), before);
}

TEST_F(E2eFixture, OrbThatCannotBeMadeNamesTheSettingsItWasMadeFrom) {
  // The top-level domain .invalid is reserved and never resolves, so the endpoint fails on every
  // machine, whatever its network.
  test::ChildProcess& component = startComponent({"-o", "corba.endpoints:nosuchhost.invalid:"});
  const std::optional<int> status = component.waitForExit(FactDeadline);
  ASSERT_TRUE(status);
  // An ordinary exit with status 1, unlike a failed creation of the component, which ends in
  // SIGABRT.
  EXPECT_TRUE(exitedWith(*status, 1)) << describeStatus(*status);
  const std::string err = component.stderrText();
  EXPECT_NE(err.find("TolvanComp: cannot initialise the ORB: INITIALIZE (check corba.endpoints "
                     "'nosuchhost.invalid:')"),
            std::string::npos)
      << err;
  // The ORB is made before the banner is printed, so a failure here must leave no banner behind.
  EXPECT_EQ(err.find(bannerText()), std::string::npos) << err;
}

TEST_F(E2eFixture, VersionAndHelpExitWithStatusZero) {
  const ToolRun version = runProcess({Programs::tolvanComp, "--version"});
  EXPECT_TRUE(exitedWith(version.status, 0)) << version.describe();
  // rfind with position 0 can only match at the very start, so this tests the beginning of the
  // output and leaves the version after it open.
  EXPECT_EQ(version.out.rfind("TolvanComp (Tolvan) ", 0), 0u) << version.describe();
  EXPECT_EQ(version.err, "");

  const ToolRun shortHelp = runProcess({Programs::tolvanComp, "-h"});
  const ToolRun longHelp = runProcess({Programs::tolvanComp, "--help"});
  EXPECT_TRUE(exitedWith(longHelp.status, 0)) << longHelp.describe();
  EXPECT_NE(longHelp.out.find("--version"), std::string::npos) << longHelp.describe();
  EXPECT_EQ(longHelp.out, shortHelp.out);
}

}  // namespace
}  // namespace tolvan::e2e
