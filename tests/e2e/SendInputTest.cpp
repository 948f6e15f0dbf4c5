// SPDX-License-Identifier: Apache-2.0
// What rtc-send takes as its samples and how it says what it could not send: repeated texts, a
// file's lines, line ends, waiting for a target that is not there yet.
#include "E2eFixture.h"

#include <WaitUntil.h>

#include <signal.h>

#include <fstream>
#include <optional>
#include <regex>
#include <thread>

namespace tolvan::e2e {
namespace {

// Feeds rtc-send texts, files, pipes and JSON records and compares what the component prints, byte
// for byte, with what should have arrived. The table of cases runs through one parameterised test,
// which fills in the placeholders, writes the file, feeds and closes standard input and then
// checks status, summary and output. The tests after it cover what depends on time or size:
// interrupts, a long stream and targets that come late or not at all. Throughout, status 0 means
// that everything was sent, 1 that sending or waiting was cut short, and 2 that there was no
// usable target.
struct InputCase {
  const char* name;
  /// Arguments after "--nameserver <address> --activate"; {path} is the component's path,
  /// {file} a file holding fileText.
  std::vector<std::string> args;
  std::string fileText;
  /// Fed to standard input, which is then closed.
  std::string input;
  int exitCode;
  /// Exactly what the component prints after its banner.
  std::string printed;
  /// Must appear in rtc-send's standard error.
  std::string summary;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without it
// a failure would show the struct's raw bytes.
void PrintTo(const InputCase& c, std::ostream* os) {
  *os << c.name;
}

class SendInputTest : public E2eFixture, public ::testing::WithParamInterface<InputCase> {};

TEST_P(SendInputTest, SendsWhatItIsGivenAndCountsWhatItDidNotSend) {
  const InputCase& c = GetParam();
  test::ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  const std::string file = (tmp() / "lines.txt").string();
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // rtc-send opens it. Binary mode keeps line ends as the case gives them.
  std::ofstream(file, std::ios::binary) << c.fileText;

  std::vector<std::string> argv{Programs::rtcSend, "--nameserver", nameServerAddress(),
                                "--activate"};
  for (const std::string& arg : c.args) {
    // Unlike a plain comparison, this also replaces a placeholder within a longer argument. The
    // path goes in first, then the file.
    argv.push_back(std::regex_replace(std::regex_replace(arg, std::regex("\\{path\\}"),
                                                         componentPath()),
                                      std::regex("\\{file\\}"), file));
  }
  // The second argument asks for a pipe to standard input, which the next steps write to and
  // close.
  test::ChildProcess& sender = startProcess(argv, true);
  ASSERT_TRUE(sender.writeStdin(c.input));
  // Gives the reader its end of input; without it a case that reads standard input would wait for
  // more until the deadline.
  sender.closeStdin();
  const std::optional<int> status = sender.waitForExit(ToolDeadline);
  ASSERT_TRUE(status.has_value());
  const std::string err = sender.stderrText();
  EXPECT_TRUE(test::exitedWith(*status, c.exitCode)) << test::describeStatus(*status) << '\n'
                                                     << err;
  // Only a part has to match, so a case may give just the piece of the message that matters to it.
  EXPECT_NE(err.find(c.summary), std::string::npos) << "missing '" << c.summary << "' in\n"
                                                    << err;
  const std::string expected = bannerText() + c.printed;
  // Waits for as many bytes as are expected, then compares all of them. A case that prints nothing
  // must leave just the banner.
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
}

// The length is needed: built from the literal alone, the string would end at the NUL and be
// empty.
const std::string Nul("\0", 1);

// Uses Nul, which has to stay above it, as objects in one file are initialised in order. Some
// numbers: --count 3 with two texts sends 3 x 2 = 6. The file "ok", "b<NUL>d", "l3", "l4" stops at
// its second line, so 1 is sent and 3 are not; the same fault in a pipe counts only the line
// already read, 1, and calls the rest unknown. "x", "y", an empty line and "last" without a line
// end make 4 samples.
const InputCase Cases[] = {
    {"CountSendsTheTextsOverAndOver",
     {"--count", "3", "{path}", "a", "b"}, "", "", 0, "a\nb\na\nb\na\nb\n",
     "sent 6, retried 0, refused 0\n"},
    {"FileLinesLoseTheCrBeforeTheirEnd",
     {"--file", "{file}", "{path}"}, "x\r\ny\r\n\r\nlast", "ignored\n", 0, "x\ny\n\nlast\n",
     "sent 4, retried 0, refused 0\n"},
    {"KeepCrSendsIt", {"--keep-cr", "{path}"}, "", "x\r\ny\n", 0, "x\r\ny\n",
     "sent 2, retried 0, refused 0\n"},
    {"DashFileIsStandardInput", {"--file", "-", "{path}"}, "", "in\r\n", 0, "in\n",
     "sent 1, retried 0, refused 0\n"},
    // A file is counted to its end; of a pipe only what was read is known.
    {"NulLineOfAFileCountsItsRestAsNotSent",
     {"--file", "{file}", "{path}"}, "ok\nb" + Nul + "d\nl3\nl4", "", 1, "ok\n",
     "sent 1, retried 0, refused 0, not sent 3\n"},
    {"NulLineOfAPipeSaysTheRestIsUnknown",
     {"{path}"}, "", "ok\nb" + Nul + "d\nl3\n", 1, "ok\n",
     "sent 1, retried 0, refused 0, not sent 1 and what was left unread of the input\n"},
    // Records are checked against the port's type, and a line of another type stops there.
    {"JsonRecordOfAnotherTypeIsRefusedByItsLine",
     {"--json", "{path}"}, "",
     "{\"type\":\"IDL:RTC/TimedString:1.0\",\"tm\":{\"sec\":1,\"nsec\":2},\"data\":\"a\"}\n"
     "{\"type\":\"TimedString\",\"data\":\"b\\u0000\"}\n"
     "{\"type\":\"IDL:RTC/TimedLong:1.0\",\"tm\":{\"sec\":1,\"nsec\":2},\"data\":7}\n",
     1, "a\n",
     "line 2 is no TimedString"},
    {"JsonRecordOfTheWrongTypeNamesItsLine",
     {"--json", "{path}"}, "",
     "{\"type\":\"IDL:RTC/TimedString:1.0\",\"data\":\"a\"}\n"
     "{\"type\":\"IDL:RTC/TimedLong:1.0\",\"tm\":{\"sec\":1,\"nsec\":2},\"data\":7}\n",
     1, "a\n",
     "stopped: line 2 is no TimedString (a record of IDL:RTC/TimedLong:1.0, and the port takes "
     "IDL:RTC/TimedString:1.0); it was not sent (those before it were)\n"},
    {"TypeTheTargetDoesNotTake", {"--type", "TimedLong", "{path}", "5"}, "", "", 2, "",
     "takes IDL:RTC/TimedString:1.0, not IDL:RTC/TimedLong:1.0"},
    {"TextThatIsNoValueOfTheType", {"--type", "TimedString", "--count", "2", "{path}", "ok"}, "",
     "", 0, "ok\nok\n", "sent 2, retried 0, refused 0\n"},
};

// The name becomes part of the test's name, so each has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SendInputTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

class SendTest : public E2eFixture {};

// Interrupted half-way through --count, the summary's three numbers add up to what was asked.
TEST_F(SendTest, AnInterruptedCountSaysHowManyWereNotSent) {
  test::ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  test::ChildProcess& sender =
      startProcess({Programs::rtcSend, "--nameserver", nameServerAddress(), "--activate",
                    "--rate", "50", "--count", "1000", componentPath(), "x"});
  // Two lines show that sending is under way, while --rate keeps the 1000 samples far from done
  // when the interrupt comes.
  const std::string twoLines = bannerText() + "x\nx\n";
  // At least this much, not exactly: more lines may arrive between two looks.
  ASSERT_GE(waitForStderr(component, twoLines.size()).size(), twoLines.size());
  const std::optional<int> status = sender.stop(SIGINT, ToolDeadline);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(test::exitedWith(*status, 1)) << test::describeStatus(*status);
  const std::string err = sender.stderrText();
  std::smatch m;
  // With retried and refused fixed at 0, only the two captured numbers vary.
  ASSERT_TRUE(std::regex_search(err, m, std::regex("sent (\\d+), retried 0, refused 0, not sent "
                                                   "(\\d+)\n")))
      << err;
  // If 3 were sent, for instance, 997 must be reported as not sent.
  EXPECT_EQ(std::stol(m[1]) + std::stol(m[2]), 1000) << err;
  EXPECT_NE(err.find("interrupted by SIGINT, not everything was sent"), std::string::npos) << err;
}

// A stream of records as rtc-echo --json writes them arrives unchanged, escapes, UTF-8 and all.
TEST_F(SendTest, JsonRecordsCarryEverySampleUnchanged) {
  test::ChildProcess& component = startBoundComponent();
  ASSERT_FALSE(HasFailure());
  constexpr int Count = 100000;
  std::string records;
  std::string expected = bannerText();
  for (int i = 0; i < Count; ++i) {
    std::string text = "sample " + std::to_string(i);
    // text is what the component should print and escaped is the same text as it stands in the
    // JSON record; the two must be changed together.
    std::string escaped = text;
    // The steps 7 and 11 give plain samples, samples with one addition and, at 0, 77, 154 and so
    // on, samples with both. The two UTF-8 bytes go into the record unescaped.
    if (i % 7 == 0) {
      text += " caf\xc3\xa9";
      escaped += " caf\xc3\xa9";
    }
    // A tab, a quote, the letter q and a backslash: four characters in text, seven in the record,
    // where three of them need a backslash in front.
    if (i % 11 == 0) {
      text += "\t\"q\\";
      escaped += "\\t\\\"q\\\\";
    }
    // The arrival and connector_id fields are not part of the sample; rtc-send has to accept
    // records that carry them.
    records += "{\"type\":\"IDL:RTC/TimedString:1.0\",\"tm\":{\"sec\":" + std::to_string(i) +
               ",\"nsec\":0},\"data\":\"" + escaped + "\",\"arrival\":{\"sec\":1,\"nsec\":2},"
               "\"connector_id\":\"c\"}\n";
    expected += text + "\n";
  }
  test::ChildProcess& sender =
      startProcess({Programs::rtcSend, "--nameserver", nameServerAddress(), "--activate",
                    "--json", "--keep-stamps", componentPath()},
                   true);
  // The records come to more than 10 MB, far beyond what a pipe holds, so this can finish only
  // while rtc-send keeps reading.
  ASSERT_TRUE(sender.writeStdin(records));
  sender.closeStdin();
  const std::optional<int> status = sender.waitForExit(ToolDeadline);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(test::exitedWith(*status, 0)) << test::describeStatus(*status) << '\n'
                                            << sender.stderrText();
  // The comma ends the number, so a longer one would not match. How many samples were retried is
  // left open.
  EXPECT_NE(sender.stderrText().find("sent 100000, "), std::string::npos) << sender.stderrText();
  // A plain comparison in place of EXPECT_EQ, which would print both texts, each over a megabyte,
  // on a failure.
  EXPECT_TRUE(waitForStderr(component, expected.size()) == expected)
      << "TolvanComp printed " << component.stderrText().size() << " bytes, not "
      << expected.size();
}

// Started before the component, rtc-send waits for its name, port and activation.
TEST_F(SendTest, WaitsForATargetThatAppearsLater) {
  test::ChildProcess& sender =
      startProcess({Programs::rtcSend, "--nameserver", nameServerAddress(), "--wait", "60",
                    "--activate", componentPath(), "late"});
  std::this_thread::sleep_for(500ms);
  // Still running after half a second, so the missing name has not ended it.
  ASSERT_TRUE(sender.running()) << sender.stderrText();
  test::ChildProcess& component = startComponent();
  const std::optional<int> status = sender.waitForExit(ToolDeadline);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(test::exitedWith(*status, 0)) << test::describeStatus(*status) << '\n'
                                            << sender.stderrText();
  const std::string expected = bannerText() + "late\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
}

TEST_F(SendTest, GivesUpOnATargetThatNeverAppears) {
  // Taken before the tool starts, so the measured time includes its start-up and can only be
  // longer than the wait itself.
  const auto start = std::chrono::steady_clock::now();
  const ToolRun run =
      runTool(Programs::rtcSend, {"--wait", "0.5", shortHostName() + ".host_cxt/Nobody0.rtc", "x"});
  EXPECT_EQ(run.exitCode(), 2) << run.describe();
  // Only a lower bound, matching --wait 0.5; an upper one would depend on how busy the machine is.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  for (const char* part : {"no binding", "did not appear within 0.5 s (--wait)"}) {
    EXPECT_NE(run.err.find(part), std::string::npos) << "missing '" << part << "' in\n"
                                                     << run.describe();
  }

  // An interrupt ends the wait at once.
  test::ChildProcess& waiting =
      startProcess({Programs::rtcSend, "--nameserver", nameServerAddress(), "--wait", "60",
                    shortHostName() + ".host_cxt/Nobody0.rtc", "x"});
  // Gives the process time to reach its wait. A SIGINT that came before its handler was in place
  // would end it by the default action, without the message.
  std::this_thread::sleep_for(300ms);
  // The 10 s allowed here are well short of the 60 s of --wait, so an end in time is due to the
  // signal and not to the wait running out.
  const std::optional<int> status = waiting.stop(SIGINT, 10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(test::exitedWith(*status, 1)) << test::describeStatus(*status);
  EXPECT_NE(waiting.stderrText().find("interrupted by SIGINT while waiting for "),
            std::string::npos)
      << waiting.stderrText();
}

}  // namespace
}  // namespace tolvan::e2e
