// SPDX-License-Identifier: Apache-2.0
// TolvanComp as a user runs it: samples printed, connections seen by the tools, every way it ends,
// and as another framework's peer talks to it.
#include "E2eFixture.h"
#include "TimedStringPush.h"

#include <LoopbackPeers.h>
#include <StoppedProcess.h>

#include <OrbFixture.h>
#include <NVListText.h>
#include <WaitUntil.h>

#include <DataPort.hh>
#include <OpenRTM.hh>
#include <RTC.hh>
#include <omniORB4/Naming.hh>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>

namespace tolvan::e2e {
namespace {

using test::ChildProcess;
using test::describeStatus;
using test::exitedWith;
using test::killedBy;

/// Stops the component by SIGTERM and expects the exit status 0.
void stopCleanly(ChildProcess& component) {
  // ASSERT_TRUE returns from this helper only, so a test that calls it goes on to its next line
  // after a failed stop. The return also keeps *status from being read while the optional is
  // empty.
  const std::optional<int> status = component.stop(SIGTERM, FactDeadline);
  ASSERT_TRUE(status) << "TolvanComp did not end after SIGTERM";
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
}

class TolvanCompTest : public E2eFixture {};

TEST_F(TolvanCompTest, PrintsTheBannerThenEachSentTextOnItsOwnLine) {
  ChildProcess& component = startBoundComponent();
  // startBoundComponent returns a reference, so it cannot use the ASSERT macros, which need a void
  // function. A failure it has recorded is picked up here, before the component is used.
  ASSERT_FALSE(HasFailure());

  const ToolRun send =
      runTool(Programs::rtcSend, {"--activate", componentPath(), "one", "two", "three"});
  ASSERT_EQ(send.exitCode(), 0) << send.describe();

  const std::string expected = expectedText("banner-one-two-three.txt");
  // The expected size tells the wait how much text to look for. The comparison then takes the
  // whole text, so a missing, repeated or reordered line fails, not only a short output.
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
  stopCleanly(component);
  // After the end too: nothing more was written, neither late samples nor shutdown messages.
  EXPECT_EQ(component.stderrText(), expected);
}

// With exec_cxt.periodic.wake_on_arrival a sample is printed as soon as it arrives, here long
// before the next period of a context at 0.01 Hz (100 s) would print it; the start says nothing
// about the key.
TEST_F(TolvanCompTest, WokenOnArrivalPrintsASampleWithoutWaitingForItsPeriod) {
  ChildProcess& component = startBoundComponent(
      {"-o", "exec_cxt.periodic.rate:0.01", "-o", "exec_cxt.periodic.wake_on_arrival:YES"});
  ASSERT_FALSE(HasFailure());
  const ToolRun send = runTool(Programs::rtcSend, {"--activate", componentPath(), "at once"});
  ASSERT_EQ(send.exitCode(), 0) << send.describe();
  const std::string expected = bannerText() + "at once\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
  stopCleanly(component);
}

TEST_F(TolvanCompTest, ListsAConnectionOnlyWhileASenderHoldsIt) {
  ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());

  // A sender fed from a pipe stays connected until its input ends.
  ChildProcess& sender = startConnectedSender(component);
  ASSERT_FALSE(HasFailure());

  const ToolRun during = runTool(Programs::rtcCtl, {"show", componentPath()});
  ASSERT_EQ(during.exitCode(), 0) << during.describe();
  // The same two marks are looked for in both listings with opposite expectations: while the
  // sender is connected an id line must be there and "connections: none" must not, and after it
  // has ended the reverse holds. Checking both keeps an empty or cut listing from passing.
  EXPECT_EQ(during.out.find("connections: none"), std::string::npos) << during.out;
  EXPECT_NE(during.out.find("  id "), std::string::npos) << during.out;

  sender.closeStdin();
  const std::optional<int> sent = sender.waitForExit(ToolDeadline);
  ASSERT_TRUE(sent) << "rtc-send did not end when its input did";
  EXPECT_TRUE(exitedWith(*sent, 0)) << describeStatus(*sent) << "\n" << sender.stderrText();

  // The sender's disconnect has reached the port by the time the sender has ended.
  const ToolRun after = runTool(Programs::rtcCtl, {"show", componentPath()});
  ASSERT_EQ(after.exitCode(), 0) << after.describe();
  EXPECT_NE(after.out.find("connections: none"), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find("  id "), std::string::npos) << after.out;
}

// Two senders connected at once, taking turns: every line either sent is printed, once, in the
// order the port took them.
TEST_F(TolvanCompTest, TwoLivePublishersArePrintedInTheOrderThePortAcceptedTheirLines) {
  ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  ChildProcess& first = startConnectedSender(component);
  ASSERT_FALSE(HasFailure());
  ChildProcess& second = startProcess(
      {Programs::rtcSend, "--nameserver", nameServerAddress(), "--activate", componentPath()},
      true);
  // The connected sender's own line "first" is printed ahead of the turns, so the expected text
  // starts with it. The second sender writes first in a turn, which gives b1, a1, b2, a2 and so on
  // up to b4, a4.
  std::string expected = bannerText() + "first\n";
  for (int turn = 1; turn <= 4; ++turn) {
    for (ChildProcess* sender : {&second, &first}) {
      const std::string line = (sender == &first ? "a" : "b") + std::to_string(turn) + "\n";
      ASSERT_TRUE(sender->writeStdin(line));
      expected += line;
      // The wait after each line fixes the order. The senders are separate processes, so without
      // it a line from one could reach the port before an earlier line from the other, and the
      // expected text would be a guess.
      ASSERT_EQ(waitForStderr(component, expected.size()), expected);
    }
  }
  for (ChildProcess* sender : {&first, &second}) {
    sender->closeStdin();
    const std::optional<int> sent = sender->waitForExit(ToolDeadline);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(exitedWith(*sent, 0)) << describeStatus(*sent) << "\n" << sender->stderrText();
  }
  // Compared once more after both senders have disconnected and ended, so a line printed twice or
  // late by the disconnects shows up here.
  EXPECT_EQ(component.stderrText(), expected);
  stopCleanly(component);
}

// A sender killed while connected leaves a connection nobody disconnects: later senders are
// printed all the same, and the port retires it once its peer stays unreachable.
TEST_F(TolvanCompTest, AKilledSendersConnectionSilencesNobodyAndIsRetired) {
  // The two port settings set the pace at which a dead peer is noticed and its connection retired;
  // the last wait of this test must see that happen within FactDeadline.
  ChildProcess& component =
      startBoundComponent({"-o", "port.check_interval:0.2", "-o", "port.unreachable_timeout:1"});
  ASSERT_FALSE(HasFailure());
  ChildProcess& killed = startConnectedSender(component);
  ASSERT_FALSE(HasFailure());
  // SIGKILL cannot be caught, so the sender gets no chance to disconnect, and its connection stays
  // on the port. Waiting for its end makes sure the process is really gone before the next sender
  // starts.
  ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
  ASSERT_TRUE(killed.waitForExit(ToolDeadline));

  // No --activate here: the component is already active, as the line "first" in the expected text
  // shows, since an inactive one prints nothing.
  const ToolRun sent = runTool(Programs::rtcSend, {componentPath(), "one", "two", "three"});
  EXPECT_EQ(sent.exitCode(), 0) << sent.describe();
  const std::string expected = bannerText() + "first\none\ntwo\nthree\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);

  std::string shown;
  // A listing that fails or still shows the connection just leads to another try. The last output
  // is kept outside the lambda so that the failure message can show what was on the port when time
  // ran out.
  EXPECT_TRUE(test::waitUntil(
      [&] {
        shown = runTool(Programs::rtcCtl, {"show", componentPath()}).out;
        return shown.find("connections: none") != std::string::npos;
      },
      FactDeadline, 200ms))
      << "the dead sender's connection is still on the port:\n"
      << shown;
  stopCleanly(component);
}

// A sender whose published address the component cannot call back (here a loopback port that
// refuses) but whose puts arrive keeps its connection however long it sends.
TEST_F(TolvanCompTest, ASenderThatCannotBeCalledBackIsNotCutOffWhileItPuts) {
  ChildProcess& component =
      startBoundComponent({"-o", "port.check_interval:0.2", "-o", "port.unreachable_timeout:1"});
  ASSERT_FALSE(HasFailure());
  const test::LoopbackSocket refusing(false);
  ChildProcess& sender = startProcess(
      {Programs::rtcSend, "--nameserver", nameServerAddress(), "--activate", "--rate", "4", "-o",
       "corba.endpoint_unix:NO", "-ORBendPoint", "giop:tcp:127.0.0.1:", "-ORBendPointPublish",
       "giop:tcp:127.0.0.1:" + std::to_string(refusing.port()), componentPath()},
      true);
  std::string input;
  for (int i = 1; i <= 14; ++i) {  // 3.5 s at 4 a second, over three unreachable timeouts
    input += "sample " + std::to_string(i) + "\n";
  }
  ASSERT_TRUE(sender.writeStdin(input));
  sender.closeStdin();
  const std::optional<int> sent = sender.waitForExit(FactDeadline);
  ASSERT_TRUE(sent) << "rtc-send did not finish";
  EXPECT_TRUE(exitedWith(*sent, 0)) << describeStatus(*sent) << "\n" << sender.stderrText();
  const std::string expected = bannerText() + input;
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);

  // Once such a sender falls silent (connected, its input still open), its connection is
  // retired, and the log names the address its reference publishes: the one at fault.
  ChildProcess& silent = startProcess(
      {Programs::rtcSend, "--nameserver", nameServerAddress(), "-o", "corba.endpoint_unix:NO",
       "-ORBendPoint", "giop:tcp:127.0.0.1:", "-ORBendPointPublish",
       "giop:tcp:127.0.0.1:" + std::to_string(refusing.port()), componentPath()},
      true);
  ASSERT_TRUE(silent.writeStdin("one and no more\n"));
  const std::filesystem::path log = tmp() / ("rtc" + std::to_string(component.pid()) + ".log");
  const std::string named = "its reference names 127.0.0.1:" + std::to_string(refusing.port());
  EXPECT_TRUE(test::waitUntil(
      [&] {
        return std::filesystem::exists(log) &&
               test::readFile(log).find(named) != std::string::npos;
      },
      FactDeadline, 100ms))
      << (std::filesystem::exists(log) ? test::readFile(log) : std::string("no log"));
  stopCleanly(component);
}

TEST_F(TolvanCompTest, PrintsTenThousandLinesFromStandardInputInOrder) {
  constexpr int Lines = 10000;
  ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());

  std::string input;
  for (int i = 1; i <= Lines; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "line %05d\n", i);
    input += line;
  }
  ChildProcess& sender = startProcess(
      {Programs::rtcSend, "--nameserver", nameServerAddress(), "--activate", componentPath()},
      true);
  ASSERT_TRUE(sender.writeStdin(input));
  sender.closeStdin();
  const std::optional<int> sent = sender.waitForExit(FactDeadline);
  ASSERT_TRUE(sent) << "rtc-send did not finish";
  ASSERT_TRUE(exitedWith(*sent, 0)) << describeStatus(*sent) << "\n" << sender.stderrText();

  const std::string expected = bannerText() + input;
  const std::string printed = waitForStderr(component, expected.size());
  // One comparison says it all; on a mismatch, point at the first line that differs.
  if (printed != expected) {
    std::istringstream want(expected);
    std::istringstream got(printed);
    std::string w;
    std::string g;
    int line = 0;
    while (std::getline(want, w)) {
      ++line;
      // Reading stops at the first difference, be it a changed line or an output that ended early,
      // so one lost line does not cause thousands of follow-up failures.
      if (!std::getline(got, g) || g != w) {
        ADD_FAILURE() << "stderr line " << line << ": expected '" << w << "', got '" << g << "'";
        break;
      }
    }
  }
  // Output that is correct but has something extra at its end matches every wanted line, so the
  // loop above reports nothing for it. This size check is what fails then.
  EXPECT_EQ(printed.size(), expected.size());
  stopCleanly(component);
}

TEST_F(TolvanCompTest, SaysWhichArgumentsItIgnoresAndRunsOn) {
  // Neither word is known, so the flag does not swallow the word after it: two separate messages
  // are expected, in argument order and ahead of the banner.
  ChildProcess& component = startBoundComponent({"--bogus-flag", "value"});
  ASSERT_FALSE(HasFailure());

  const ToolRun send = runTool(Programs::rtcSend, {"--activate", componentPath(), "still here"});
  ASSERT_EQ(send.exitCode(), 0) << send.describe();
  const std::string expected =
      "TolvanComp: '--bogus-flag' is not an option of TolvanComp; ignored (-h lists the "
      "options)\n"
      "TolvanComp: 'value' is not an option of TolvanComp; ignored (-h lists the options)\n" +
      bannerText() + "still here\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
}

// Same-host peers reach the component through its Unix-domain socket; a peer that keeps to TCP
// still reaches it; corba.endpoint_unix:NO leaves TCP alone.
TEST_F(TolvanCompTest, ListensOnAUnixSocketBesideTcpUnlessTurnedOff) {
  // The name server stays on 127.0.0.1 over TCP; the component's TCP address is another one,
  // so that a rule can keep the sender off it.
  const std::vector<std::string> onOwnAddress{"-o", "corba.endpoints:127.0.0.2:"};
  const auto sendOver = [&](const char* transport, const std::string& text) {
    return runTool(Programs::rtcSend,
                   {"-ORBclientTransportRule", "127.0.0.1 unix,tcp", "-ORBclientTransportRule",
                    std::string("* ") + transport, "--activate", componentPath(), text});
  };
  {
    ChildProcess& component = startBoundComponent(onOwnAddress);
    ASSERT_FALSE(HasFailure());
    // The socket's file name is made from the process id, so a component with pid 4321 is expected
    // at tolvan/4321-0.sock below the runtime directory.
    const std::filesystem::path socket =
        runtimeDir() / "tolvan" / (std::to_string(component.pid()) + "-0.sock");
    EXPECT_TRUE(std::filesystem::is_socket(socket)) << socket;

    const ToolRun overUnix = sendOver("unix", "over unix");
    ASSERT_EQ(overUnix.exitCode(), 0) << overUnix.describe();
    const ToolRun overTcp = sendOver("tcp", "over tcp");
    ASSERT_EQ(overTcp.exitCode(), 0) << overTcp.describe();
    const std::string expected = bannerText() + "over unix\nover tcp\n";
    EXPECT_EQ(waitForStderr(component, expected.size()), expected);
    stopCleanly(component);
    // Checked after the stop because the file has to be removed by the component itself; the
    // second half of the test also needs the directory to be empty.
    EXPECT_FALSE(std::filesystem::exists(socket)) << socket << " left after the stop";
  }
  {
    ChildProcess& component =
        startBoundComponent({"-o", "corba.endpoints:127.0.0.2:", "-o", "corba.endpoint_unix:NO"});
    ASSERT_FALSE(HasFailure());
    // The directory is the one that held the first component's socket, so this fails if the second
    // component makes a socket and also if the first one left anything behind.
    EXPECT_TRUE(std::filesystem::is_empty(runtimeDir() / "tolvan"));
    // The rule permits Unix sockets only and the component offers none, so the sender has no way
    // to it and must fail. Its text is missing from the expected output below for the same reason.
    EXPECT_NE(sendOver("unix", "nowhere").exitCode(), 0);
    const ToolRun overTcp = sendOver("tcp", "over tcp");
    ASSERT_EQ(overTcp.exitCode(), 0) << overTcp.describe();
    const std::string expected = bannerText() + "over tcp\n";
    EXPECT_EQ(waitForStderr(component, expected.size()), expected);
    stopCleanly(component);
  }
}

// list asks the components side by side: each state stays with its own name, the lines keep
// name order, and one component that does not answer shows as such without holding up the rest.
TEST_F(TolvanCompTest, ListKeepsNameOrderAndShowsAComponentThatDoesNotAnswer) {
  constexpr int Count = 4;
  std::vector<ChildProcess*> components;
  for (int i = 0; i < Count; ++i) {
    // Each component gets a name of its own, c0.rtc to c3.rtc in one context, so the rows of the
    // listing can be told apart. The vector's index is the number in the name, which is how c2 is
    // picked out below.
    components.push_back(
        &startComponent({"-o", "naming.formats:lab.host_cxt/c" + std::to_string(i) + ".rtc"}));
  }
  ASSERT_TRUE(test::waitUntil(
      [&] {
        try {
          const std::string listing = names().list("lab.host_cxt");
          // One line per binding is counted, so four newlines mean that all four components are
          // bound. More than four would also end the wait; the comparison of the rows at the end
          // is the exact one.
          return std::count(listing.begin(), listing.end(), '\n') >= Count;
        } catch (const std::exception&) {
          return false;  // the context comes with the first binding
        }
      },
      FactDeadline, 100ms))
      << names().list("lab.host_cxt");
  const ToolRun activate = runTool(Programs::rtcCtl, {"activate", "lab.host_cxt/c1.rtc"});
  ASSERT_EQ(activate.exitCode(), 0) << activate.describe();

  // Frozen only after all four are bound and c1 has been activated, so none of the set-up depends
  // on a process that no longer answers.
  const test::StoppedProcess frozen(components[2]->pid());
  ASSERT_TRUE(frozen.stopped());

  const ToolRun list = runTool(Programs::rtcCtl, {"list"});
  EXPECT_EQ(list.exitCode(), 0) << list.describe();
  std::istringstream lines(list.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string target;
    std::string state;
    // The first word is the target and the whole rest of the line is the state. The state cannot
    // be read as a word, because "Unknown (TIMEOUT_CallTimedOutOnClient)" contains a space;
    // std::ws drops the padding before it.
    words >> target >> std::ws;
    std::getline(words, state);
    // Cuts off everything up to the first slash, so that "x/lab.host_cxt/c1.rtc" becomes
    // "lab.host_cxt/c1.rtc". A target without a slash is kept whole, since npos + 1 wraps to 0.
    rows.push_back(target.substr(target.find('/') + 1) + " " + state);
  }
  const std::vector<std::string> expected{
      "lab.host_cxt/c0.rtc Inactive", "lab.host_cxt/c1.rtc Active",
      "lab.host_cxt/c2.rtc Unknown (TIMEOUT_CallTimedOutOnClient)", "lab.host_cxt/c3.rtc Inactive"};
  EXPECT_EQ(rows, expected) << list.describe();
}

TEST_F(TolvanCompTest, FailedCreationPrintsItsMessageAndAborts) {
  ChildProcess& component = startComponent({"-o", "exec_cxt.periodic.type:NoSuchContext"});
  const std::optional<int> status = component.waitForExit(FactDeadline);
  ASSERT_TRUE(status) << "TolvanComp kept running without its component";
  // The process is expected to die by SIGABRT, so the status is tested for a signal and not for an
  // exit code.
  EXPECT_TRUE(killedBy(*status, SIGABRT)) << describeStatus(*status);

  const std::string err = component.stderrText();
  const std::string last = "Component create failed.\n";
  // This must hold before the lines below run: the sizes are unsigned, so with a shorter text the
  // subtraction would wrap. The message is 25 characters long. With exactly 25 in err the last
  // check stops at its first half; with 40, err[14] has to be a newline.
  ASSERT_GE(err.size(), last.size()) << err;
  EXPECT_EQ(err.substr(err.size() - last.size()), last) << err;
  // The message is the last line, not merely the end of a longer one.
  EXPECT_TRUE(err.size() == last.size() || err[err.size() - last.size() - 1] == '\n') << err;
}

TEST_F(TolvanCompTest, NameServerHoldsADataFlowComponent) {
  startBoundComponent();
  ASSERT_FALSE(HasFailure());

  // The reference is fetched and taken apart with omniORB's own tools, nameclt and catior. What is
  // checked is therefore the type ID and address carried inside the bound reference, not an answer
  // from the component.
  const ToolRun resolve =
      runProcess({"nameclt", "-ORBInitRef", names().initRef(), "resolve", componentPath()});
  ASSERT_EQ(resolve.exitCode(), 0) << resolve.describe();
  std::string ior = resolve.out;
  // The reference is passed on as one argument, so the line end that the tool prints after it has
  // to go first.
  while (!ior.empty() && (ior.back() == '\n' || ior.back() == ' ')) {
    ior.pop_back();
  }
  // rfind with position 0 can match only at the very start, which makes this a "starts with" test.
  ASSERT_EQ(ior.rfind("IOR:", 0), 0u) << resolve.out;

  const ToolRun cat = runProcess({"catior", ior});
  ASSERT_EQ(cat.exitCode(), 0) << cat.describe();
  EXPECT_NE(cat.out.find("\"IDL:openrtm.aist.go.jp/OpenRTM/DataFlowComponent:1.0\""),
            std::string::npos)
      << cat.out;
  // Reachable where it was told to listen.
  EXPECT_NE(cat.out.find("127.0.0.1"), std::string::npos) << cat.out;
}

// How a running TolvanComp can be told to stop.
struct StopWay {
  // The name also becomes the end of the test's name, as in
  // ExitsWithStatusZeroAndUnbindsItsName/Sigterm. GoogleTest accepts only letters, digits and
  // underscores there, and the names within one suite must differ.
  const char* name;
  int signal;  // 0: rtc-ctl exit on the component
};

// GoogleTest finds this overload by the type's namespace and uses it to print the parameter.
// Without it a failing case would show the raw bytes of the struct.
void PrintTo(const StopWay& way, std::ostream* os) {
  *os << way.name;
}

class TolvanCompStopTest : public E2eFixture, public ::testing::WithParamInterface<StopWay> {};

TEST_P(TolvanCompStopTest, ExitsWithStatusZeroAndUnbindsItsName) {
  ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());

  // 0 is free to stand for the remote exit because it is no real signal: kill() with 0 delivers
  // nothing.
  if (GetParam().signal == 0) {
    const ToolRun exit = runTool(Programs::rtcCtl, {"exit", componentPath()});
    ASSERT_EQ(exit.exitCode(), 0) << exit.describe();
  } else {
    ASSERT_EQ(::kill(component.pid(), GetParam().signal), 0);
  }
  const std::optional<int> status = component.waitForExit(FactDeadline);
  ASSERT_TRUE(status) << "TolvanComp did not end";
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  EXPECT_FALSE(componentBound()) << "still bound after the end:\n" << names().list();
  // Nothing but the banner may be on standard error, so a message printed during the stop fails
  // the test whichever way the stop was asked for.
  EXPECT_EQ(component.stderrText(), bannerText());
}

INSTANTIATE_TEST_SUITE_P(Ways, TolvanCompStopTest,
                         ::testing::Values(StopWay{"RtcCtlExit", 0}, StopWay{"Sigterm", SIGTERM},
                                           StopWay{"Sigint", SIGINT}, StopWay{"Sighup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// A party TolvanComp calls on its way out that has stopped answering (process stopped, host cut
// off): its connection stays open, so only a bound on the call lets the stop go on.
struct SilentParty {
  const char* name;
  bool nameServer;  // false: the sender that holds the port's connection
};

void PrintTo(const SilentParty& party, std::ostream* os) {
  *os << party.name;
}

class TolvanCompSilentPartyTest : public E2eFixture,
                                  public ::testing::WithParamInterface<SilentParty> {};

TEST_P(TolvanCompSilentPartyTest, SigtermStillEndsTheProcess) {
  ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  // The sender is connected in both cases, so the stop has a live connection to end and a name to
  // unbind, whichever of the two parties is silent.
  ChildProcess& sender = startConnectedSender(component);
  ASSERT_FALSE(HasFailure());

  const pid_t silent = GetParam().nameServer ? names().pid() : sender.pid();
  // The party is frozen before the signal is sent, so the component's stop cannot get its answer
  // by being quicker.
  const test::StoppedProcess frozen(silent);
  ASSERT_TRUE(frozen.stopped());

  ASSERT_EQ(::kill(component.pid(), SIGTERM), 0);
  const std::optional<int> status = component.waitForExit(FactDeadline);
  ASSERT_TRUE(status) << "TolvanComp did not end while " << GetParam().name;
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  // With the name server frozen, asking whether the name is bound would wait on that same stopped
  // process, so the name is checked only when the sender is the silent party.
  if (!GetParam().nameServer) {
    EXPECT_FALSE(componentBound()) << "still bound after the end:\n" << names().list();
  }
}

INSTANTIATE_TEST_SUITE_P(Stopped, TolvanCompSilentPartyTest,
                         ::testing::Values(SilentParty{"SenderStopped", false},
                                           SilentParty{"NameServerStopped", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TolvanCompBinaryTest, ExportsTolvanInitByName) {
  if (!onPath("nm")) {
    GTEST_SKIP() << "nm is not installed";
  }
  // This test has no fixture behind it, so it brings its own directory and child process.
  test::TempDir tmp("tolvan-nm");
  ChildProcess nm({"nm", "-D", "--defined-only", Programs::tolvanComp}, tmp.path());
  const std::optional<int> status = nm.waitForExit(ToolDeadline);
  ASSERT_TRUE(status && exitedWith(*status, 0)) << nm.stderrText();

  std::istringstream lines(nm.stdoutText());
  std::string line;
  bool found = false;
  // The suffix " T TolvanInit" is 13 characters: 3 for the type column with its spaces and 10 for
  // the name. The length is tested first so that the subtraction cannot wrap. A C++ mangled name
  // ends differently or has other characters after the "T ", so it does not match.
  while (std::getline(lines, line)) {
    // "<address> T TolvanInit": a defined text symbol with its plain C name.
    found = found || (line.size() > 13 && line.substr(line.size() - 13) == " T TolvanInit");
  }
  EXPECT_TRUE(found) << nm.stdoutText();
}

// ---------------------------------------------------------------------------------------------
// A peer of another framework, written against the interface files alone: it lists the name
// server and the component as the ecosystem's tools do, drives the context, connects an output
// port of its own and exits the component, all by remote calls.

constexpr const char* PrefixedInPortCdr = "IDL:openrtm.aist.go.jp/OpenRTM/InPortCdr:1.0";

// Names of the entries whose value is no string; the endpoint reference is the one exception.
using test::nonStringValues;
using test::stringValue;

// Every object bound below context, by "id.kind/id.kind" path, walked as listing peers walk:
// batches of 100, then the iterator's next_n and destroy.
void walkNames(CosNaming::NamingContext_ptr context, const std::string& prefix,
               std::vector<std::pair<std::string, CORBA::Object_var>>& objects) {
  CosNaming::BindingList_var batch;
  CosNaming::BindingIterator_var rest;
  // The server returns up to 100 bindings and hands out an iterator for what is left, which is nil
  // if everything fitted. With 250 bindings the list call brings 100, next_n brings 100 and then
  // 50, and the next call returns false and ends the loop.
  context->list(100, batch, rest);
  std::vector<CosNaming::Binding> bindings(batch->get_buffer(),
                                           batch->get_buffer() + batch->length());
  if (!CORBA::is_nil(rest)) {
    CosNaming::BindingList_var more;
    while (rest->next_n(100, more)) {
      bindings.insert(bindings.end(), more->get_buffer(), more->get_buffer() + more->length());
    }
    // The iterator is an object in the name server, and dropping the reference here does not free
    // it there; destroy does.
    rest->destroy();
  }
  for (const CosNaming::Binding& binding : bindings) {
    // A listed binding is named relative to its context, so its name has a single component. Id
    // "Tolvan0" with kind "rtc" becomes "Tolvan0.rtc", and an empty kind leaves out the dot as
    // well.
    const std::string kind = binding.binding_name[0].kind.in();
    const std::string path =
        prefix + binding.binding_name[0].id.in() + (kind.empty() ? "" : "." + kind);
    CORBA::Object_var obj = context->resolve(binding.binding_name);
    // A context is walked in its turn with its path as the new prefix and is not recorded itself;
    // only the objects end up in the result.
    if (binding.binding_type == CosNaming::ncontext) {
      CosNaming::NamingContext_var child = CosNaming::NamingContext::_narrow(obj);
      walkNames(child, path + "/", objects);
    } else {
      objects.emplace_back(path, obj._retn());
    }
  }
}

// Calls call and expects the answer of an object that is gone for good.
void expectGone(const char* what, const std::function<void()>& call) {
  // The failure after call() is reached only if the call returned normally. TRANSIENT, when no one
  // can be reached, and OBJECT_NOT_EXIST are the two accepted answers; their handlers must stand
  // before the one for their base class, which would otherwise catch them too.
  try {
    call();
    ADD_FAILURE() << what << " still answers";
  } catch (const CORBA::TRANSIENT&) {
  } catch (const CORBA::OBJECT_NOT_EXIST&) {
  } catch (const CORBA::Exception& e) {
    ADD_FAILURE() << what << " raised " << e._name() << ", which breaks a peer's listing";
  }
}

/// An output port as another framework's port behaves: connect() names the connector if it has
/// no id and starts notify_connect at ports[0]; each notify_connect passes the profile on, then
/// takes the input port's endpoint from it; disconnect() starts notify_disconnect at ports[0].
class PeerOutPort : public virtual POA_RTC::PortService {
public:
  explicit PeerOutPort(PortableServer::POA_ptr poa) : m_poa(PortableServer::POA::_duplicate(poa)) {}

  void activate() {
    // The POA chooses the object id, and the reference is made from it. Until this has run ref()
    // is nil and indexIn has nothing to compare with, so activation has to come before the port is
    // put into a profile.
    m_oid = m_poa->activate_object(this);
    CORBA::Object_var obj = m_poa->id_to_reference(m_oid.in());
    m_ref = RTC::PortService::_narrow(obj);
  }
  void deactivate() { m_poa->deactivate_object(m_oid.in()); }
  // The caller borrows this reference: it must be duplicated before it is stored, as toolProfile
  // does, and it is not to be released.
  RTC::PortService_ptr ref() const { return m_ref.in(); }

  /// Puts one TimedString, encoded by hand.
  OpenRTM::PortStatus put(CORBA::ULong sec, const std::string& text) {
    const OpenRTM::CdrData data = encodeTimedString(sec, text);
    OpenRTM::InPortCdr_var endpoint;
    {
      // The lock covers only the choice of the endpoint, and the remote call is made after it is
      // dropped. Otherwise a slow put would hold up connects and disconnects arriving on ORB
      // threads. The duplicate keeps the reference valid if the connector is erased meanwhile.
      // With several connectors the oldest one is used.
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_connectors.empty()) {
        return OpenRTM::PORT_ERROR;
      }
      endpoint = OpenRTM::InPortCdr::_duplicate(m_connectors.front().endpoint);
    }
    return endpoint->put(data);
  }

  std::size_t connectorCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectors.size();
  }

  RTC::PortProfile* get_port_profile() override {
    RTC::PortProfile_var profile = new RTC::PortProfile;
    profile->name = "Peer0.out";
    profile->port_ref = RTC::PortService::_duplicate(m_ref);
    profile->owner = RTC::RTObject::_nil();
    // get_connector_profiles takes m_mutex itself, so this method must not hold it here: a
    // std::mutex cannot be locked twice by one thread.
    RTC::ConnectorProfileList_var connectors = get_connector_profiles();
    profile->connector_profiles = connectors.in();
    profile->properties.length(1);
    profile->properties[0].name = "port.port_type";
    profile->properties[0].value <<= "DataOutPort";
    return profile._retn();
  }
  RTC::ConnectorProfileList* get_connector_profiles() override {
    RTC::ConnectorProfileList_var list = new RTC::ConnectorProfileList;
    std::lock_guard<std::mutex> lock(m_mutex);
    list->length(static_cast<CORBA::ULong>(m_connectors.size()));
    for (CORBA::ULong i = 0; i < list->length(); ++i) {
      list[i] = m_connectors[i].profile;
    }
    return list._retn();
  }
  // An unknown id yields an empty profile and not a null pointer, which a CORBA operation may not
  // return. disconnect() relies on this and takes a profile without ports to mean that there is no
  // such connector.
  RTC::ConnectorProfile* get_connector_profile(const char* id) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Connector& connector : m_connectors) {
      if (std::strcmp(connector.profile.connector_id.in(), id) == 0) {
        return new RTC::ConnectorProfile(connector.profile);
      }
    }
    return new RTC::ConnectorProfile;
  }
  RTC::ReturnCode_t connect(RTC::ConnectorProfile& profile) override {
    // The profile is an in-out argument, so an id set here goes along the chain and back to the
    // caller. One fixed text is enough because the tests here make at most one connection through
    // this port.
    if (profile.connector_id.in()[0] == '\0') {
      profile.connector_id = "id-chosen-by-the-peer";
    }
    return profile.ports[0]->notify_connect(profile);
  }
  RTC::ReturnCode_t notify_connect(RTC::ConnectorProfile& profile) override {
    // With ports {peer, ours} this port has index 0, so next is 1 and the call is passed on. With
    // {ours, peer} it has index 1, next is 2 and the chain ends here. If the port is not listed,
    // indexIn gives the length, next lies beyond it and nothing is passed on.
    const CORBA::ULong next = indexIn(profile.ports) + 1;
    if (next < profile.ports.length()) {
      // Passing on comes before the search for the endpoint because the input port adds it to the
      // profile during this call. When the input port stands earlier in the list, the profile
      // already has it on arrival. If a later port refuses, nothing is stored here.
      const RTC::ReturnCode_t rc = profile.ports[next]->notify_connect(profile);
      if (rc != RTC::RTC_OK) {
        return rc;
      }
    }
    CORBA::Object_var obj;
    for (CORBA::ULong i = 0; i < profile.properties.length(); ++i) {
      if (std::strcmp(profile.properties[i].name.in(), "dataport.corba_cdr.inport_ref") == 0) {
        profile.properties[i].value >>= CORBA::Any::to_object(obj.out());
      }
    }
    // Narrowed as later peers do: under the prefixed ID, which the IOR does not carry.
    if (CORBA::is_nil(obj) || !obj->_is_a(PrefixedInPortCdr)) {
      return RTC::BAD_PARAMETER;
    }
    // Taken only now, after the remote calls. The narrowing can go unchecked because _is_a has
    // just confirmed the type.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectors.push_back(Connector{profile, OpenRTM::InPortCdr::_unchecked_narrow(obj)});
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t disconnect(const char* id) override {
    // This works on a copy, so no lock is held during the call below. That call may come back to
    // this very port's notify_disconnect, which needs the lock.
    RTC::ConnectorProfile_var profile = get_connector_profile(id);
    if (profile->ports.length() == 0) {
      return RTC::BAD_PARAMETER;
    }
    return profile->ports[0]->notify_disconnect(id);
  }
  RTC::ReturnCode_t disconnect_all() override {
    // A snapshot is walked, since each successful disconnect erases an entry from m_connectors. A
    // connector that fails to disconnect does not stop the rest, and its code is dropped.
    RTC::ConnectorProfileList_var list = get_connector_profiles();
    for (CORBA::ULong i = 0; i < list->length(); ++i) {
      disconnect(list[i].connector_id.in());
    }
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t notify_disconnect(const char* id) override {
    RTC::PortServiceList ports;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = std::find_if(m_connectors.begin(), m_connectors.end(), [&](const Connector& c) {
        return std::strcmp(c.profile.connector_id.in(), id) == 0;
      });
      if (it == m_connectors.end()) {
        return RTC::BAD_PARAMETER;
      }
      // The ports are copied before the erase, which invalidates the iterator. They are needed
      // after the lock is released to pass the call on. As the entry goes first, a second
      // notification with the same id gets BAD_PARAMETER and travels no further.
      ports = it->profile.ports;
      m_connectors.erase(it);
    }
    const CORBA::ULong next = indexIn(ports) + 1;
    return next < ports.length() ? ports[next]->notify_disconnect(id) : RTC::RTC_OK;
  }

private:
  // The profile is the one seen at the end of notify_connect, so it holds the final id and the
  // port order that the disconnect chain follows later.
  struct Connector {
    RTC::ConnectorProfile profile;
    OpenRTM::InPortCdr_var endpoint;
  };

  CORBA::ULong indexIn(const RTC::PortServiceList& ports) const {
    for (CORBA::ULong i = 0; i < ports.length(); ++i) {
      // References that came in over the wire are separate objects for the same port, so they have
      // to be compared by _is_equivalent and not by pointer.
      if (ports[i]->_is_equivalent(m_ref)) {
        return i;
      }
    }
    return ports.length();
  }

  PortableServer::POA_var m_poa;
  PortableServer::ObjectId_var m_oid;
  RTC::PortService_var m_ref;
  mutable std::mutex m_mutex;  // guards m_connectors: ORB threads connect while the test puts
  std::vector<Connector> m_connectors;
};

// A PeerOutPort active in the test ORB's root POA for one scope.
class ActivePeerOutPort {
public:
  // The new servant starts with one reference, which m_port holds, and activation gives the POA
  // its own. The servant thus lives until both are gone.
  ActivePeerOutPort() : m_port(new PeerOutPort(test::TestOrb::instance().rootPoa())) {
    m_port->activate();
  }
  // After this the POA lets go of the servant once running calls have ended, and m_port gives up
  // its reference as the member is destroyed. Copying is ruled out because a copy would deactivate
  // the same object a second time.
  ~ActivePeerOutPort() { m_port->deactivate(); }
  ActivePeerOutPort(const ActivePeerOutPort&) = delete;
  ActivePeerOutPort& operator=(const ActivePeerOutPort&) = delete;
  PeerOutPort* operator->() const { return m_port.in(); }

private:
  PortableServer::Servant_var<PeerOutPort> m_port;
};

// The test ORB, the component resolved by name, and its one port and context.
class PeerTest : public E2eFixture {
protected:
  CORBA::ORB_ptr orb() { return test::TestOrb::instance().orb(); }

  CosNaming::NamingContext_var nameService() {
    CORBA::Object_var obj =
        orb()->string_to_object(("corbaloc::" + nameServerAddress() + "/NameService").c_str());
    return CosNaming::NamingContext::_narrow(obj);
  }

  /// The component's object from a full walk of the name server; nil if not bound there once.
  CORBA::Object_var resolveByListing() {
    std::vector<std::pair<std::string, CORBA::Object_var>> objects;
    walkNames(nameService(), "", objects);
    CORBA::Object_var found;
    int matches = 0;
    for (auto& [path, obj] : objects) {
      // The length is tested first because size() - 4 would wrap for a shorter path. "lab/x.mgr"
      // fails here, "x.rtc" passes.
      EXPECT_EQ(path.size() < 4 || path.compare(path.size() - 4, 4, ".mgr") != 0, true)
          << path << ": a binding of kind mgr is taken for a manager";
      if (path == componentPath()) {
        // Matches are counted rather than ending the loop at the first one, so a name that the
        // walk delivers twice is noticed and the remaining paths are still checked for the kind.
        ++matches;
        found = CORBA::Object::_duplicate(obj);
      }
    }
    EXPECT_EQ(matches, 1) << componentPath();
    return found;
  }

  /// The component (found by listing) and its one port, or nils with a failure recorded.
  void componentAndPort(RTC::RTObject_var& rtc, RTC::PortService_var& port) {
    // The results go into out parameters because the ASSERT macros need a void function. Callers
    // therefore test HasFailure() before they use either reference.
    CORBA::Object_var obj = resolveByListing();
    ASSERT_FALSE(CORBA::is_nil(obj));
    rtc = RTC::RTObject::_narrow(obj);
    RTC::PortServiceList_var ports = rtc->get_ports();
    ASSERT_EQ(ports->length(), 1u);
    // The list owns its elements and is freed on return, so the port has to be duplicated to
    // outlive it.
    port = RTC::PortService::_duplicate(ports[0]);
  }

  /// What the connect tool sends: a name of its own, no id, no byte order or buffer keys.
  static RTC::ConnectorProfile toolProfile(RTC::PortService_ptr peer, RTC::PortService_ptr ours,
                                           bool peerFirst, const char* dataType) {
    RTC::ConnectorProfile profile;
    profile.name = "chosen by the tool";
    profile.connector_id = "";
    profile.ports.length(2);
    // The order decides the path of the connect: callers send it to ports[0], and the chain runs
    // from there. With peerFirst the peer is at 0 and the component's port at 1, otherwise the
    // other way round.
    profile.ports[peerFirst ? 0 : 1] = RTC::PortService::_duplicate(peer);
    profile.ports[peerFirst ? 1 : 0] = RTC::PortService::_duplicate(ours);
    const std::pair<const char*, const char*> settings[] = {
        {"dataport.dataflow_type", "push"},
        {"dataport.interface_type", "corba_cdr"},
        {"dataport.subscription_type", "new"},
        {"dataport.data_type", dataType}};
    profile.properties.length(4);
    for (CORBA::ULong i = 0; i < 4; ++i) {
      profile.properties[i].name = settings[i].first;
      profile.properties[i].value <<= settings[i].second;
    }
    return profile;
  }

  RTC::ExecutionContext_var ownedContext(RTC::RTObject_ptr component) {
    RTC::ExecutionContextList_var owned = component->get_owned_contexts();
    // This function returns a value, so it can only record a failure. A wrong count is reported
    // here, and with no context at all the caller gets nil.
    EXPECT_EQ(owned->length(), 1u);
    return owned->length() == 0 ? RTC::ExecutionContext::_nil()
                                : RTC::ExecutionContext::_duplicate(owned[0]);
  }

  /// Starts the bound component and finds it (by listing) and the context it owns; a failure
  /// is recorded when one of them is missing.
  test::ChildProcess& startWithContext(RTC::RTObject_var& rtc, RTC::ExecutionContext_var& ec) {
    test::ChildProcess& component = startBoundComponent();
    if (!HasFailure()) {
      RTC::PortService_var ours;
      componentAndPort(rtc, ours);
    }
    if (!HasFailure()) {
      ec = ownedContext(rtc);
      EXPECT_FALSE(CORBA::is_nil(ec));
    }
    return component;
  }

  /// Starts a component in a process of its own (ContextMemberPeer in mode) and returns it,
  /// nil with a failure recorded when it does not come up.
  RTC::LightweightRTObject_var startContextMember(const char* mode, test::ChildProcess*& process) {
    process = &startProcess({CONTEXT_MEMBER_PEER, mode}, true);
    test::ChildProcess& member = *process;
    if (!test::waitUntil([&] { return member.stdoutText().find('\n') != std::string::npos; },
                         FactDeadline)) {
      ADD_FAILURE() << "ContextMemberPeer " << mode << " printed no reference";
      return RTC::LightweightRTObject::_nil();
    }
    const std::string ior = member.stdoutText();
    CORBA::Object_var obj = orb()->string_to_object(ior.substr(0, ior.find('\n')).c_str());
    return RTC::LightweightRTObject::_narrow(obj);
  }
};

TEST_F(PeerTest, ListingDrivingAndExitAnswerAsPeersExpect) {
  test::ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  CORBA::Object_var obj = resolveByListing();
  ASSERT_FALSE(CORBA::is_nil(obj));
  ASSERT_TRUE(obj->_is_a("IDL:omg.org/RTC/RTObject:1.0"));
  RTC::RTObject_var rtc = RTC::RTObject::_narrow(obj);

  RTC::ComponentProfile_var profile = rtc->get_component_profile();
  EXPECT_STREQ(profile->instance_name.in(), "Tolvan0");
  EXPECT_STREQ(profile->type_name.in(), "Tolvan");
  EXPECT_TRUE(CORBA::is_nil(profile->parent));
  EXPECT_TRUE(nonStringValues(profile->properties).empty());
  ASSERT_EQ(profile->port_profiles.length(), 1u);
  EXPECT_STREQ(profile->port_profiles[0].name.in(), "Tolvan0.message");

  RTC::ExecutionContext_var ec = ownedContext(rtc);
  ASSERT_FALSE(CORBA::is_nil(ec));
  EXPECT_EQ(rtc->get_context_handle(ec), 0);
  RTC::ExecutionContext_var byHandle = rtc->get_context(0);
  EXPECT_TRUE(!CORBA::is_nil(byHandle) && byHandle->_is_equivalent(ec));
  EXPECT_TRUE(rtc->is_alive(ec));
  RTC::ExecutionContextList_var participating = rtc->get_participating_contexts();
  // An empty list is accepted; only a nil entry is wrong, as a peer would call on it.
  for (CORBA::ULong i = 0; i < participating->length(); ++i) {
    EXPECT_FALSE(CORBA::is_nil(participating[i]));
  }
  RTC::ExecutionContextService_var ecs = RTC::ExecutionContextService::_narrow(ec);
  ASSERT_FALSE(CORBA::is_nil(ecs));
  RTC::ExecutionContextProfile_var ecProfile = ecs->get_profile();
  EXPECT_EQ(ecProfile->kind, RTC::PERIODIC);
  EXPECT_TRUE(nonStringValues(ecProfile->properties).empty());
  EXPECT_EQ(ec->get_kind(), RTC::PERIODIC);
  EXPECT_TRUE(ec->is_running());
  EXPECT_GT(ec->get_rate(), 0.0);

  RTC::PortServiceList_var ports = rtc->get_ports();
  ASSERT_EQ(ports->length(), 1u);
  ASSERT_FALSE(CORBA::is_nil(ports[0]));
  // Asked twice, so that the first answer cannot use up or change what the second one is made
  // from.
  for (int call = 0; call < 2; ++call) {
    RTC::PortProfile_var port = ports[0]->get_port_profile();
    EXPECT_STREQ(port->name.in(), "Tolvan0.message");
    EXPECT_TRUE(nonStringValues(port->properties).empty());
    EXPECT_EQ(stringValue(port->properties, "port.port_type"), "DataInPort");
    EXPECT_EQ(stringValue(port->properties, "dataport.data_type"), "IDL:RTC/TimedString:1.0");
    EXPECT_EQ(stringValue(port->properties, "dataport.interface_type"), "corba_cdr");
    EXPECT_EQ(stringValue(port->properties, "dataport.dataflow_type"), "push");
    EXPECT_EQ(stringValue(port->properties, "dataport.subscription_type"), "flush,new,periodic");
  }

  SDOPackage::OrganizationList_var owned = rtc->get_owned_organizations();
  SDOPackage::OrganizationList_var organizations = rtc->get_organizations();
  // Both lists must be empty, and as lengths cannot be negative one sum is enough to show it.
  EXPECT_EQ(owned->length() + organizations->length(), 0u);
  SDOPackage::Configuration_var configuration = rtc->get_configuration();
  SDOPackage::ConfigurationSetList_var sets = configuration->get_configuration_sets();
  bool hasDefault = false;
  for (CORBA::ULong i = 0; i < sets->length(); ++i) {
    hasDefault = hasDefault || std::strcmp(sets[i].id.in(), "default") == 0;
    EXPECT_TRUE(nonStringValues(sets[i].configuration_data).empty()) << sets[i].id.in();
  }
  EXPECT_TRUE(hasDefault);
  SDOPackage::ConfigurationSet_var active = configuration->get_active_configuration_set();
  EXPECT_STREQ(active->id.in(), "default");
  SDOPackage::ConfigurationSet update;
  update.id = "default";
  update.description = "";
  update.configuration_data.length(1);
  update.configuration_data[0].name = "note";
  update.configuration_data[0].value <<= "set by a peer";
  EXPECT_TRUE(configuration->set_configuration_set_values(update));
  EXPECT_TRUE(configuration->activate_configuration_set("default"));
  // Only the id changes between the accepted update and this one, so the refusal can have no other
  // cause than the unknown set.
  update.id = "no-such-set";
  EXPECT_THROW(configuration->set_configuration_set_values(update), SDOPackage::InvalidParameter);
  EXPECT_THROW(configuration->activate_configuration_set("no-such-set"),
               SDOPackage::InvalidParameter);

  // The tools ignore the return codes: the state must have changed when the call returns.
  EXPECT_EQ(ec->get_component_state(rtc), RTC::INACTIVE_STATE);
  ec->activate_component(rtc);
  EXPECT_EQ(ec->get_component_state(rtc), RTC::ACTIVE_STATE);
  ec->deactivate_component(rtc);
  EXPECT_EQ(ec->get_component_state(rtc), RTC::INACTIVE_STATE);
  // Reset is meant for a component in the error state. From the inactive state it has to be
  // refused, and the next line checks that the refusal left the state alone.
  EXPECT_EQ(ec->reset_component(rtc), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(ec->get_component_state(rtc), RTC::INACTIVE_STATE);

  // The exit tool reads no code and unbinds nothing: the component must go by itself.
  rtc->exit();
  const std::optional<int> status = component.waitForExit(FactDeadline);
  ASSERT_TRUE(status) << "TolvanComp did not end after exit()";
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  EXPECT_FALSE(componentBound()) << names().list();
  // The references obtained before the exit are used again on purpose: a peer still holds such
  // references when a component goes, and calls on them must end in an answer it understands.
  expectGone("the component", [&] { RTC::ComponentProfile_var p = rtc->get_component_profile(); });
  expectGone("its context", [&] { ec->get_component_state(rtc); });
  expectGone("its port", [&] { RTC::PortProfile_var p = ports[0]->get_port_profile(); });
  expectGone("its configuration", [&] {
    SDOPackage::ConfigurationSetList_var s = configuration->get_configuration_sets();
  });
}

// One property name of 200,000 dot-separated segments, about 400 KB: refused, and the component
// goes on serving (it once died on such a profile, name left bound).
TEST_F(PeerTest, ConnectWhosePropertyNameIsTooDeepIsRefusedAndTheComponentStays) {
  test::ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  RTC::RTObject_var rtc;
  RTC::PortService_var port;
  componentAndPort(rtc, port);
  ASSERT_FALSE(HasFailure());

  std::string deepName = "a";
  // The loop adds 199,999 times ".a" to the first "a", which makes 200,000 segments and 399,999
  // characters.
  for (int i = 1; i < 200000; ++i) {
    deepName += ".a";
  }
  RTC::ConnectorProfile profile;
  profile.name = "deep";
  profile.connector_id = "";
  profile.ports.length(1);
  profile.ports[0] = RTC::PortService::_duplicate(port);
  profile.properties.length(2);
  profile.properties[0].name = "dataport.interface_type";
  profile.properties[0].value <<= "corba_cdr";
  profile.properties[1].name = deepName.c_str();
  profile.properties[1].value <<= "x";
  EXPECT_EQ(port->connect(profile), RTC::BAD_PARAMETER);

  // A refused connect must leave no trace: no half-made connection in the list, the process still
  // running and its name still bound.
  RTC::ConnectorProfileList_var left = port->get_connector_profiles();
  EXPECT_EQ(left->length(), 0u);
  EXPECT_TRUE(component.running());
  EXPECT_TRUE(componentBound()) << names().list();
}

struct PeerConnectCase {
  const char* name;
  bool peerFirst;        // ports[0] is the peer's port (else ours); connect() goes to ports[0]
  const char* dataType;  // the source port's value, in the older or the current form
  bool disconnectOnPeer;
};

void PrintTo(const PeerConnectCase& c, std::ostream* os) {
  *os << c.name;
}

class PeerConnect : public PeerTest, public ::testing::WithParamInterface<PeerConnectCase> {};

TEST_P(PeerConnect, ConnectsPushesAndDisconnectsAsTheConnectToolDoes) {
  const PeerConnectCase& c = GetParam();
  test::ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  RTC::RTObject_var rtc;
  RTC::PortService_var ours;
  componentAndPort(rtc, ours);
  ASSERT_FALSE(HasFailure());

  ActivePeerOutPort peer;

  RTC::ConnectorProfile profile = toolProfile(peer->ref(), ours, c.peerFirst, c.dataType);
  // With the peer first this is a call on the test's own port, which supplies the id and passes
  // notify_connect to the component. With the component first, its port runs the chain and calls
  // back into the peer. Either way the peer must end up with the endpoint.
  ASSERT_EQ(profile.ports[0]->connect(profile), RTC::RTC_OK);
  // Read only after the connect, because the profile went out without an id and got one on the
  // way.
  const std::string id = profile.connector_id.in();
  EXPECT_FALSE(id.empty());
  ASSERT_EQ(peer->connectorCount(), 1u) << "the peer never got the input port's endpoint";

  RTC::ConnectorProfileList_var listed = ours->get_connector_profiles();
  ASSERT_EQ(listed->length(), 1u);
  EXPECT_EQ(std::string(listed[0].connector_id.in()), id);
  EXPECT_STREQ(listed[0].name.in(), "chosen by the tool");
  EXPECT_TRUE(nonStringValues(listed[0].properties).empty());
  ASSERT_EQ(listed[0].ports.length(), 2u);
  for (CORBA::ULong i = 0; i < 2; ++i) {
    // Both listed ports are called, which shows that the component stored references that work and
    // not just the right number of them.
    RTC::PortProfile_var member = listed[0].ports[i]->get_port_profile();
    EXPECT_FALSE(std::string(member->name.in()).empty());
  }

  RTC::ExecutionContextList_var owned = rtc->get_owned_contexts();
  ASSERT_EQ(owned->length(), 1u);
  ASSERT_EQ(owned[0]->activate_component(rtc), RTC::RTC_OK);
  // UTF-8 text, as peers in other languages send it: the bytes are printed as they came.
  const std::string text = "from a p\u00e9er \u20ac";
  EXPECT_EQ(peer->put(1, text), OpenRTM::PORT_OK);
  const std::string expected = bannerText() + text + "\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);

  RTC::PortService_ptr disconnector = c.disconnectOnPeer ? peer->ref() : ours.in();
  EXPECT_EQ(disconnector->disconnect(id.c_str()), RTC::RTC_OK);
  // Assigning to the _var frees the earlier list. The connection must be gone on both sides,
  // whichever side the disconnect was sent to.
  listed = ours->get_connector_profiles();
  EXPECT_EQ(listed->length(), 0u);
  EXPECT_EQ(peer->connectorCount(), 0u);
  stopCleanly(component);
}

// show names the peers of every connection side by side, each for a short while: peers that
// never answer are shown as such within one overall bound instead of 30 s each.
TEST_F(PeerTest, ShowNamesPeersThatNeverAnswerWithinOneBound) {
  constexpr int Hanging = 40;
  ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  RTC::RTObject_var rtc;
  RTC::PortService_var ours;
  componentAndPort(rtc, ours);
  ASSERT_FALSE(HasFailure());
  std::vector<std::unique_ptr<test::LoopbackSocket>> silent;
  std::vector<std::string> ids;
  for (int i = 0; i < Hanging; ++i) {
    silent.push_back(std::make_unique<test::LoopbackSocket>(true));
    RTC::PortService_var peer = test::portReferenceAt(orb(), silent.back()->port());
    RTC::ConnectorProfile profile = toolProfile(peer.in(), ours.in(), true, "IDL:RTC/TimedString:1.0");
    profile.connector_id = ("hanging-" + std::to_string(i)).c_str();
    // Asked as the peer's own connect would ask it; the component is the last port, so it calls
    // no peer back.
    ASSERT_EQ(ours->notify_connect(profile), RTC::RTC_OK);
    ids.emplace_back(profile.connector_id.in());
  }
  const auto started = std::chrono::steady_clock::now();
  const ToolRun shown = runTool(Programs::rtcCtl, {"show", componentPath()});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(shown.exitCode(), 0) << shown.describe();
  EXPECT_LT(took, 20s) << "the overall bound is 10 s";
  for (const std::string& id : ids) {
    EXPECT_NE(shown.out.find(id), std::string::npos) << id;
  }
  EXPECT_NE(shown.out.find("<unreachable: TIMEOUT"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Tolvan0.message"), std::string::npos) << shown.out;
  // A shorter --call-timeout holds for these calls too: the two rounds of 32 peers take 1 s
  // each instead of 2.
  const auto shortStarted = std::chrono::steady_clock::now();
  const ToolRun shortShown =
      runTool(Programs::rtcCtl, {"--call-timeout", "1", "show", componentPath()});
  EXPECT_EQ(shortShown.exitCode(), 0) << shortShown.describe();
  const auto inMs = [](auto d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  EXPECT_LT(inMs(std::chrono::steady_clock::now() - shortStarted + 1s), inMs(took));
  EXPECT_NE(shortShown.out.find("<unreachable: TIMEOUT"), std::string::npos) << shortShown.out;
  for (const std::string& id : ids) {
    EXPECT_EQ(ours->notify_disconnect(id.c_str()), RTC::RTC_OK);  // it tells no later port
  }
  stopCleanly(component);
}

// However a peer fills its connects, the port's profile stays readable and the operator can
// still list and disconnect.
TEST_F(PeerTest, ThePortProfileStaysReadableAfterConnectsBeyondTheBounds) {
  // A bound of its own, to show that the setting reaches the port.
  constexpr int MaxConnections = 60;
  test::ChildProcess& component =
      startBoundComponent({"-o", "port.max_connections:" + std::to_string(MaxConnections)});
  ASSERT_FALSE(HasFailure());
  RTC::RTObject_var rtc;
  RTC::PortService_var ours;
  componentAndPort(rtc, ours);
  ASSERT_FALSE(HasFailure());

  // Builds a connect with the component's port alone, whose weight can be set in two ways: by the
  // number of properties or by the length of their values. The names differ, flood.p0, flood.p1
  // and so on, so none replaces another.
  const auto profileWith = [&](CORBA::ULong properties, std::size_t valueSize) {
    RTC::ConnectorProfile profile;
    profile.name = "flood";
    profile.connector_id = "";
    profile.ports.length(1);
    profile.ports[0] = RTC::PortService::_duplicate(ours);
    profile.properties.length(properties);
    const std::string value(valueSize, 'v');
    for (CORBA::ULong i = 0; i < properties; ++i) {
      profile.properties[i].name = ("flood.p" + std::to_string(i)).c_str();
      profile.properties[i].value <<= value.c_str();
    }
    return profile;
  };
  for (int i = 0; i < 2; ++i) {
    RTC::ConnectorProfile many = profileWith(30000, 1);
    EXPECT_EQ(ours->connect(many), RTC::BAD_PARAMETER) << "30,000 properties";
  }
  const auto encodedSize = [](const auto& value) {
    // The value is marshalled into memory as it would be for a call, so the result is its real
    // encoded size with alignment and length fields, which adding up string lengths would miss.
    cdrMemoryStream encoded;
    value >>= encoded;
    return static_cast<std::size_t>(encoded.bufSize());
  };
  // Near the largest profile port.max_connector_bytes lets through, with room for the id that
  // connect() adds.
  std::size_t valueSize = 1100;
  // Eight values of 1100 characters are 8800 bytes by themselves, above the limit of 8192 - 64 =
  // 8128, so the search starts too large and goes down to the first size that fits.
  while (encodedSize(profileWith(8, valueSize)) > 8192 - 64) {
    --valueSize;
  }
  int accepted = 0;
  // 150 attempts against a bound of 60 leave 90 that must be refused. A refusal is allowed in the
  // loop; the count after it is what shows that the bound was met exactly.
  for (int i = 0; i < 150; ++i) {
    RTC::ConnectorProfile largest = profileWith(8, valueSize);
    const RTC::ReturnCode_t rc = ours->connect(largest);
    EXPECT_TRUE(rc == RTC::RTC_OK || rc == RTC::BAD_PARAMETER) << rc;
    accepted += rc == RTC::RTC_OK;
  }
  EXPECT_EQ(accepted, MaxConnections);

  RTC::ConnectorProfileList_var listed = ours->get_connector_profiles();
  EXPECT_EQ(listed->length(), static_cast<CORBA::ULong>(MaxConnections));
  // At the default bound of 100 connections this large, the profile stays well under 2 MB.
  RTC::PortProfile_var portProfile = ours->get_port_profile();
  // Scales the size measured with 60 connections to 100: 600,000 bytes would count as 1,000,000.
  // Multiplying first keeps the integer division from losing precision. The part that does not
  // grow with the connections is scaled too, so the estimate is on the high side.
  const std::size_t atDefaultBound = encodedSize(portProfile.in()) * 100 / MaxConnections;
  EXPECT_LT(atDefaultBound, std::size_t{1200000}) << "well under the 2 MB message limit";
  RecordProperty("port_profile_bytes_at_100", static_cast<int>(atDefaultBound));
  const ToolRun shown = runTool(Programs::rtcCtl, {"show", componentPath()});
  EXPECT_EQ(shown.exitCode(), 0) << shown.describe();
  EXPECT_NE(shown.out.find(listed[0].connector_id.in()), std::string::npos);
  const ToolRun cut = runTool(Programs::rtcCtl, {"disconnect", componentPath() + ":message",
                                                 std::string(listed[0].connector_id.in())});
  EXPECT_EQ(cut.exitCode(), 0) << cut.describe();
  listed = ours->get_connector_profiles();
  // One of the 60 was cut by the tool, so exactly 59 are left; the disconnect took the named
  // connection and no other.
  EXPECT_EQ(listed->length(), static_cast<CORBA::ULong>(MaxConnections - 1));
  stopCleanly(component);
}

// In the last case the peer is asked to disconnect although it stands second. It sends
// notify_disconnect to ports[0], the component's port, which has to pass it back to the peer; only
// then does the peer's own count drop to 0.
INSTANTIATE_TEST_SUITE_P(Tool, PeerConnect,
                         ::testing::Values(PeerConnectCase{"PeerFirstDisconnectOnPeer", true,
                                                           "IDL:RTC/TimedString:1.0", true},
                                           PeerConnectCase{"OursFirstShortTypeName", false,
                                                           "TimedString", false},
                                           PeerConnectCase{"OursFirstDisconnectOnPeer", false,
                                                           "IDL:RTC/TimedString:1.0", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Started with the externally triggered context, the component runs a period only when a peer
// ticks it: each tick drains every sample waiting, and returns once they are printed.
TEST_F(PeerTest, ExternallyTriggeredComponentDrainsOncePerTick) {
  test::ChildProcess& component =
      startBoundComponent({"-o", "exec_cxt.periodic.type:ExtTrigExecutionContext"});
  ASSERT_FALSE(HasFailure());
  RTC::RTObject_var rtc;
  RTC::PortService_var ours;
  componentAndPort(rtc, ours);
  ASSERT_FALSE(HasFailure());
  RTC::ExecutionContext_var ec = ownedContext(rtc);
  // The plain context reference has no tick(); a nil result here would mean that the component did
  // not start with the context asked for.
  OpenRTM::ExtTrigExecutionContextService_var stepper =
      OpenRTM::ExtTrigExecutionContextService::_narrow(ec);
  ASSERT_FALSE(CORBA::is_nil(stepper));

  ActivePeerOutPort peer;
  RTC::ConnectorProfile profile = toolProfile(peer->ref(), ours, true, "IDL:RTC/TimedString:1.0");
  ASSERT_EQ(profile.ports[0]->connect(profile), RTC::RTC_OK);
  ASSERT_EQ(stepper->activate_component(rtc), RTC::RTC_OK);

  std::string printed = bannerText();
  CORBA::ULong sec = 0;
  // Three waiting samples show that one tick takes them all, none shows that an idle tick prints
  // nothing, and two show that draining works again afterwards. The counter runs on, so the texts
  // are 1 to 3 and then 4 and 5, and an old sample printed again would be seen.
  for (int waiting : {3, 0, 2}) {
    std::string drained;
    for (int i = 0; i < waiting; ++i) {
      const std::string text = "tick sample " + std::to_string(++sec);
      ASSERT_EQ(peer->put(sec, text), OpenRTM::PORT_OK);
      drained += text + "\n";
    }
    EXPECT_EQ(component.stderrText(), printed) << "printed before the tick";
    stepper->tick();
    printed += drained;
    // Compared at once, without waiting, because the tick may return only when its samples are
    // printed. A wait here would hide output that comes late.
    EXPECT_EQ(component.stderrText(), printed) << "after a tick with " << waiting << " waiting";
  }
  EXPECT_EQ(profile.ports[0]->disconnect(profile.connector_id), RTC::RTC_OK);
  stopCleanly(component);
}

// A component in another process that joins Tolvan0's context and never returns from
// on_execute holds the context's thread only for a bounded time: it is removed, Tolvan0 goes on
// printing, and a SIGTERM still stops the process in order with its name unbound.
TEST_F(PeerTest, AMemberThatNeverReturnsIsRemovedAndTheStopStillCompletes) {
  RTC::RTObject_var rtc;
  RTC::ExecutionContext_var ec;
  test::ChildProcess& component = startWithContext(rtc, ec);
  ASSERT_FALSE(HasFailure());

  test::ChildProcess* member = nullptr;
  RTC::LightweightRTObject_var hanging = startContextMember("hang", member);
  ASSERT_FALSE(CORBA::is_nil(hanging));
  ASSERT_EQ(ec->add_component(hanging), RTC::RTC_OK);
  ASSERT_EQ(ec->activate_component(hanging), RTC::RTC_OK);
  ASSERT_EQ(ec->activate_component(rtc), RTC::RTC_OK);

  EXPECT_TRUE(
      test::waitUntil([&] { return ec->get_component_state(hanging) == RTC::CREATED_STATE; }, 60s))
      << "the hanging member is still in the context";
  const ToolRun send = runTool(Programs::rtcSend, {componentPath(), "after the removal"});
  EXPECT_EQ(send.exitCode(), 0) << send.describe();
  const std::string expected = bannerText() + "after the removal\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
  stopCleanly(component);
  EXPECT_FALSE(componentBound()) << names().list();
}

// Twenty components in other processes join Tolvan0's context, each taking 1.9 s in on_execute
// (slow, under the 2 s bound, so never removed). A round over them takes 38 s, yet a sent line
// is printed before their first round ends, and 200 lines from standard input are all taken:
// they run on a thread of their own, and miss the periods that come while they are busy (said
// once in the log, and counted at the stop).
TEST_F(PeerTest, SlowMembersInOtherProcessesNeverDelayTheComponent) {
  constexpr int Members = 20;
  RTC::RTObject_var rtc;
  RTC::ExecutionContext_var ec;
  test::ChildProcess& component = startWithContext(rtc, ec);
  ASSERT_FALSE(HasFailure());

  std::vector<test::ChildProcess*> members(Members);
  for (test::ChildProcess*& member : members) {
    RTC::LightweightRTObject_var slow = startContextMember("slow", member);
    ASSERT_FALSE(CORBA::is_nil(slow));
    ASSERT_EQ(ec->add_component(slow), RTC::RTC_OK);
    ASSERT_EQ(ec->activate_component(slow), RTC::RTC_OK);
  }
  const auto calls = [&](const std::string& word) {
    int count = 0;
    for (test::ChildProcess* member : members) {
      const std::string out = member->stdoutText();
      for (std::size_t at = out.find("\n" + word + "\n"); at != std::string::npos;
           at = out.find("\n" + word + "\n", at + 1)) {
        ++count;
      }
    }
    return count;
  };
  ASSERT_TRUE(test::waitUntil([&] { return calls("executing") >= 1; }, FactDeadline));

  const ToolRun send = runTool(Programs::rtcSend, {"--activate", componentPath(), "not delayed"});
  ASSERT_EQ(send.exitCode(), 0) << send.describe();
  std::string expected = bannerText() + "not delayed\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
  EXPECT_LT(calls("executed"), Members) << "the line waited for a whole round of slow members";

  std::string input;
  for (int i = 1; i <= 200; ++i) {
    input += std::to_string(i) + "\n";
  }
  test::ChildProcess& sender = startProcess(
      {Programs::rtcSend, "--nameserver", nameServerAddress(), "--timeout", "30", componentPath()},
      true);
  ASSERT_TRUE(sender.writeStdin(input));
  sender.closeStdin();
  const std::optional<int> sent = sender.waitForExit(FactDeadline);
  ASSERT_TRUE(sent) << "rtc-send did not finish";
  EXPECT_TRUE(exitedWith(*sent, 0)) << describeStatus(*sent) << "\n" << sender.stderrText();
  expected += input;
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
  EXPECT_LT(calls("executed"), Members);

  stopCleanly(component);
  const std::string log =
      test::readFile(tmp() / ("rtc" + std::to_string(component.pid()) + ".log"));
  const auto occurrences = [&](const std::string& text) {
    int count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(occurrences("miss periods until their round ends"), 1) << log;
  EXPECT_EQ(occurrences("the members in other processes missed "), 1) << log;
  EXPECT_EQ(occurrences("removed remote member"), 0) << log;
  EXPECT_FALSE(componentBound()) << names().list();
}

// The repository id a stringified reference carries: the first field of its encapsulation.
std::string typeIdOf(const std::string& ior) {
  const auto octet = [&](std::size_t i) {
    return static_cast<unsigned char>(std::stoi(ior.substr(4 + 2 * i, 2), nullptr, 16));
  };
  const bool little = octet(0) != 0;
  std::size_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    length |= static_cast<std::size_t>(octet(4 + i)) << (8 * (little ? i : 3 - i));
  }
  std::string id;
  for (std::size_t i = 0; i + 1 < length; ++i) {  // the length counts the terminating NUL
    id += static_cast<char>(octet(8 + i));
  }
  return id;
}

// TolvanComp leaves out the proxy factories of the interfaces its runtime never uses (the state
// machine and mode interfaces among them). A peer's reference whose most derived interface is
// one of those still arrives as the type the operation names: a context member of that kind
// that never answers is refused, a service profile holding one is kept and handed back with the
// reference's own type, and the component goes on printing.
TEST_F(PeerTest, ReferencesOfInterfacesItNeverUsesArriveAsTheTypeTheCallNames) {
  RTC::RTObject_var rtc;
  RTC::ExecutionContext_var ec;
  test::ChildProcess& component = startWithContext(rtc, ec);
  ASSERT_FALSE(HasFailure());
  // References without a servant: a call on one is answered OBJECT_NOT_EXIST.
  PortableServer::POA_ptr poa = test::TestOrb::instance().rootPoa();
  for (const char* id : {RTC::Fsm::_PD_repoId, RTC::FsmParticipant::_PD_repoId,
                         RTC::MultiModeObject::_PD_repoId}) {
    SCOPED_TRACE(id);
    CORBA::Object_var obj = poa->create_reference(id);
    RTC::LightweightRTObject_var member = RTC::LightweightRTObject::_unchecked_narrow(obj);
    EXPECT_NE(ec->add_component(member), RTC::RTC_OK);
  }

  CORBA::Object_var service = poa->create_reference(RTC::FsmService::_PD_repoId);
  SDOPackage::ServiceProfile profile;
  profile.id = "state machine";
  profile.interface_type = RTC::FsmService::_PD_repoId;
  profile.service = SDOPackage::SDOService::_unchecked_narrow(service);
  SDOPackage::Configuration_var configuration = rtc->get_configuration();
  ASSERT_TRUE(configuration->add_service_profile(profile));
  SDOPackage::ServiceProfile_var back = rtc->get_service_profile("state machine");
  ASSERT_FALSE(CORBA::is_nil(back->service));
  EXPECT_TRUE(back->service->_is_equivalent(service));
  CORBA::String_var ior = orb()->object_to_string(back->service);
  EXPECT_EQ(typeIdOf(ior.in()), RTC::FsmService::_PD_repoId);

  const ToolRun send = runTool(Programs::rtcSend, {"--activate", componentPath(), "still here"});
  EXPECT_EQ(send.exitCode(), 0) << send.describe();
  const std::string expected = bannerText() + "still here\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
  stopCleanly(component);
}

}  // namespace
}  // namespace tolvan::e2e
