// SPDX-License-Identifier: Apache-2.0
// scripts/run-tolvan.sh's choices, run on the programs already built: which name server it
// uses, where the log goes, and what it says when TolvanComp cannot start.
#include "E2eFixture.h"

#include <WaitUntil.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tolvan::e2e {
namespace {

using test::describeStatus;
using test::exitedWith;

// Runs the start script in bash on links to the built programs and judges it by its standard
// error, its exit status and the name it leaves bound. startScript() puts the arguments and
// environment together and returns the running process, for tests that go on to use the component;
// runScript() waits for the end, for starts that must fail. The text in HowToSend is the sign of a
// successful start, so the good cases wait for it and cases that fail in TolvanComp check that it
// is absent.
constexpr const char* HowToSend = "send it a first message";

class RunScriptTest : public E2eFixture {
protected:
  // m_build is set already: the base class and the member initialisers run before this body.
  RunScriptTest() {
    // A build folder of links to the programs: the script's own files (its logs) land here.
    for (const auto& [folder, program] :
         {std::pair{"host", Programs::tolvanComp}, std::pair{"tools", Programs::rtcSend}}) {
      std::filesystem::create_directories(m_build / folder);
      // Throws when the link cannot be made, so a test does not go on with half a build folder.
      std::filesystem::create_symlink(program,
                                      m_build / folder / std::filesystem::path(program).filename());
    }
  }

  test::ChildProcess& startScript(const std::vector<std::string>& env,
                                  const std::vector<std::string>& args) {
    std::vector<std::string> argv{"bash", TOLVAN_RUN_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildOptions options;
    options.env = isolatedEnvironment();
    options.env.push_back("TOLVAN_BUILD_DIR=" + m_build.string());
    options.env.push_back("TOLVAN_NO_BUILD=1");
    options.env.push_back("TOLVAN_NAMESERVER=");
    // Appended last because a test may name a variable that is set above. TOLVAN_NAMESERVER is
    // then in the list twice, and the tests with a configured server rely on the later entry
    // counting.
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.workDir = tmp().path();
    options.logName = "run-tolvan";
    m_scripts.push_back(std::make_unique<test::ChildProcess>(argv, tmp() / "logs", options));
    // The reference stays valid when later scripts make the vector grow, as only the pointers
    // move. It ends with m_scripts.clear() in TearDown().
    return *m_scripts.back();
  }

  // Runs the script to its end.
  std::pair<int, std::string> runScript(const std::vector<std::string>& env,
                                        const std::vector<std::string>& args) {
    test::ChildProcess& script = startScript(env, args);
    // A script that has not ended by the deadline gives -1 in place of a wait status, so the
    // callers' status checks need not handle an empty optional.
    const int status = script.waitForExit(FactDeadline).value_or(-1);
    return {status, script.stderrText()};
  }

  void TearDown() override {
    // Member destructors would run only after TearDown(), so the scripts are dropped here, before
    // the base class takes down its own part.
    m_scripts.clear();
    E2eFixture::TearDown();
  }

  std::filesystem::path m_build = tmp() / "build";
  std::vector<std::unique_ptr<test::ChildProcess>> m_scripts;
};

TEST_F(RunScriptTest, ConfiguredNameServerThatDoesNotAnswerStopsTheScript) {
  // A port that was free a moment ago, so nothing is expected to answer there.
  const std::string dead = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
  const auto [status, err] = runScript({"TOLVAN_NAMESERVER=" + dead}, {});
  EXPECT_TRUE(exitedWith(status, 1)) << describeStatus(status) << '\n' << err;
  EXPECT_NE(err.find("name server " + dead + " (from TOLVAN_NAMESERVER) does not answer"),
            std::string::npos)
      << err;
  // Nothing started in its place.
  EXPECT_EQ(err.find("private omniNames"), std::string::npos) << err;
  EXPECT_EQ(err.find(bannerText()), std::string::npos) << err;
}

TEST_F(RunScriptTest, ConfigurationFileThatIsNotThereStopsTheScriptSayingSo) {
  const std::string missing = (tmp() / "missing.conf").string();
  // The file can be named by argument or by environment variable; both ways must end in the same
  // message.
  for (const auto& [env, args] :
       {std::pair<std::vector<std::string>, std::vector<std::string>>{{}, {"-f", missing}},
        {{"RTC_MANAGER_CONFIG=" + missing}, {}}}) {
    const auto [status, err] = runScript(env, args);
    EXPECT_TRUE(exitedWith(status, 1)) << describeStatus(status) << '\n' << err;
    EXPECT_NE(err.find("cannot read the configuration file " + missing), std::string::npos) << err;
    // The script must give up on the file before it turns to a name server of its own.
    EXPECT_EQ(err.find("private omniNames"), std::string::npos) << err;
  }
}

TEST_F(RunScriptTest, FailedStartEndsWithTheProgramsStatusAndReason) {
  const auto [status, err] =
      runScript({}, {"-o", names().nameserversOption(), "-o", "exec_cxt.periodic.rate:0"});
  // The script itself exits normally and passes the signal on as a status in the shell's manner:
  // 128 + 6 for SIGABRT is the 134 in the message below.
  EXPECT_TRUE(exitedWith(status, 128 + SIGABRT)) << describeStatus(status) << '\n' << err;
  for (const char* part : {"TolvanComp: exec_cxt.periodic.rate '0'", "Component create failed.",
                           "run-tolvan: TolvanComp was ended by SIGABRT (status 134)"}) {
    EXPECT_NE(err.find(part), std::string::npos) << "missing '" << part << "' in\n" << err;
  }
  // "Aborted" is the shell's own notice of a child ended by SIGABRT; the script's sentence has to
  // stand in its place.
  EXPECT_EQ(err.find("Aborted"), std::string::npos) << err;
  EXPECT_EQ(err.find(HowToSend), std::string::npos) << err;
}

// The name is bound already, by another copy: this one fails, and must not be announced.
TEST_F(RunScriptTest, ACopyThatFailsWhileAnotherHoldsTheNameIsNotAnnounced) {
  startBoundComponent();
  // An assertion that fails inside a helper does not end the test, so it is picked up here.
  ASSERT_FALSE(HasFailure());
  const auto [status, err] =
      runScript({}, {"-o", names().nameserversOption(), "-o", "exec_cxt.periodic.rate:0"});
  EXPECT_TRUE(exitedWith(status, 128 + SIGABRT)) << describeStatus(status) << '\n' << err;
  EXPECT_EQ(err.find(HowToSend), std::string::npos) << err;
}

TEST_F(RunScriptTest, ActiveStartsTheComponentActive) {
  test::ChildProcess& script =
      startScript({"TOLVAN_NAMESERVER=" + nameServerAddress()}, {"--active"});
  // Also stops waiting when the script has ended, so a failed start shows at once and not after
  // the whole deadline. This check therefore passes for a dead script too; the ASSERT on HowToSend
  // decides.
  EXPECT_TRUE(test::waitUntil(
      [&] { return script.stderrText().find(HowToSend) != std::string::npos || !script.running(); },
      FactDeadline, 100ms));
  const std::string err = script.stderrText();
  ASSERT_NE(err.find(HowToSend), std::string::npos) << err;
  // The hint must fit the state: an active component needs no --activate in the suggested command.
  EXPECT_EQ(err.find("--activate"), std::string::npos) << err;
  // Sent without --activate on purpose, so it succeeds without complaint only if the script's
  // --active took effect.
  const ToolRun send = runTool(Programs::rtcSend, {componentPath(), "at once"});
  EXPECT_EQ(send.exitCode(), 0) << send.describe();
  EXPECT_EQ(send.err.find("is not active"), std::string::npos) << send.describe();
  // The newlines on both sides make this match a whole printed line, not the same words within
  // another message.
  EXPECT_TRUE(test::waitUntil(
      [&] { return script.stderrText().find("\nat once\n") != std::string::npos; }, FactDeadline,
      50ms))
      << script.stderrText();
}

TEST_F(RunScriptTest, RunsOnTheConfiguredServerWithItsLogUnderTheBuildFolder) {
  test::ChildProcess& script = startScript({"TOLVAN_NAMESERVER=" + nameServerAddress()}, {});
  EXPECT_TRUE(test::waitUntil(
      [&] { return script.stderrText().find(HowToSend) != std::string::npos || !script.running(); },
      FactDeadline, 100ms));
  const std::string err = script.stderrText();
  ASSERT_NE(err.find(HowToSend), std::string::npos) << err;
  EXPECT_NE(
      err.find("using the name server at " + nameServerAddress() + " (from TOLVAN_NAMESERVER)"),
      std::string::npos)
      << err;
  // Only the folder is compared, since the log's own file name is left to the script.
  const std::string logLine = "the runtime's log: " + (m_build / "logs").string() + "/";
  EXPECT_NE(err.find(logLine), std::string::npos) << err;
  EXPECT_TRUE(componentBound());

  const ToolRun send = runTool(Programs::rtcSend, {"--activate", componentPath(), "via script"});
  EXPECT_EQ(send.exitCode(), 0) << send.describe();
  EXPECT_TRUE(test::waitUntil(
      [&] { return script.stderrText().find("\nvia script\n") != std::string::npos; }, FactDeadline,
      50ms))
      << script.stderrText();

  const std::optional<int> status = script.stop(SIGTERM, FactDeadline);
  ASSERT_TRUE(status);
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  // stop() has returned with the script's status, so the script may not end before the component
  // has removed its name.
  EXPECT_FALSE(componentBound());
  EXPECT_FALSE(std::filesystem::is_empty(m_build / "logs"));
}

// The runtime takes a name server given as an object URL; so does the script.
TEST_F(RunScriptTest, ConfiguredServerGivenAsAUrlIsUsed) {
  // A corbaloc URL with nothing between its first two colons means the default protocol, IIOP. The
  // script must name the server by this URL as given, not by the address inside it.
  const std::string url = "corbaloc::" + nameServerAddress() + "/NameService";
  test::ChildProcess& script = startScript({"TOLVAN_NAMESERVER=" + url}, {});
  EXPECT_TRUE(test::waitUntil(
      [&] { return script.stderrText().find(HowToSend) != std::string::npos || !script.running(); },
      FactDeadline, 100ms));
  const std::string err = script.stderrText();
  EXPECT_NE(err.find("using the name server at " + url + " (from TOLVAN_NAMESERVER)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(HowToSend), std::string::npos) << err;
  EXPECT_TRUE(componentBound());
  const std::optional<int> status = script.stop(SIGTERM, FactDeadline);
  ASSERT_TRUE(status);
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
}

}  // namespace
}  // namespace tolvan::e2e
