// SPDX-License-Identifier: Apache-2.0
// rtc-send --type T --serve to rtc-echo, for every kind of basic data type and both byte orders:
// what rtc-echo prints is what was sent; and the time stamps of --json records.
#include "E2eFixture.h"

#include <WaitUntil.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvan::e2e {
namespace {

// Runs rtc-send with a served port and rtc-echo as child processes and compares the text that
// comes out with the text that went in. Each TypeCase is one run of the parameterized test: its
// lines go to the sender's standard input and on to two echoes at once, one per byte order, and
// each must print the expected lines. The stamp test sends one JSON record twice, with and without
// --keep-stamps, and looks at the time that arrives. Both first wait for the port, then for its
// connections, and only then write, because a sample sent while nobody is connected reaches no
// echo.
struct TypeCase {
  const char* name;
  const char* type;
  /// Lines fed to rtc-send.
  std::vector<std::string> lines;
  /// What rtc-echo prints for each, in its compact form.
  std::vector<std::string> printed;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TypeCase; without it a failing case would be shown as raw bytes.
void PrintTo(const TypeCase& c, std::ostream* os) {
  *os << c.name;
}

// Every element gets its own newline, the last one too, so an empty string still counts as a line:
// {"42", ""} becomes "42\n\n". That is how the cases send an empty text or an empty sequence.
std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

// Builds both sides of the long sequence case: without brackets as it is typed, with them as it is
// printed. The numbers rise by 7 from -5000, so a count of 3 gives -5000,-4993,-4986 and a count
// of 10000 ends at 64993.
std::string numberList(int count, const char* open, const char* close) {
  std::string text = open;
  for (int i = 0; i < count; ++i) {
    text += (i == 0 ? "" : ",") + std::to_string(i * 7 - 5000);
  }
  return text + close;
}

class SendTypesTest : public E2eFixture, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(SendTypesTest, EchoPrintsWhatTheServedPortSentInBothByteOrders) {
  const TypeCase& c = GetParam();
  const std::string publisher = shortHostName() + ".host_cxt/Pub0.rtc";
  test::ChildProcess& send = startProcess(
      {Programs::rtcSend, "--nameserver", nameServerAddress(), "--serve", "Pub0", "--type", c.type},
      true);
  const auto ports = [&] { return runTool(Programs::rtcCtl, {"ports", publisher}).out; };
  // "0 connections" appears once the port exists and is still unused. A sender that has ended
  // stops the wait early, and the next assertion then shows its error text instead of a bare
  // timeout.
  ASSERT_TRUE(test::waitUntil(
      [&] { return ports().find("0 connections") != std::string::npos || !send.running(); },
      FactDeadline, 100ms));
  ASSERT_TRUE(send.running()) << send.stderrText();

  // Each echo ends by itself after this many samples, which is what lets the test wait for its
  // exit; it must match the number of lines written.
  const std::string count = std::to_string(c.lines.size());
  std::vector<test::ChildProcess*> echoes;
  for (const char* endian : {"little", "big"}) {
    echoes.push_back(&startProcess({Programs::rtcEcho, "--nameserver", nameServerAddress(),
                                    "--endian", endian, "--count", count, publisher + ":out"}));
  }
  // Both echoes have to be connected before the first line goes out: one that joined later would
  // miss samples and never reach its count.
  ASSERT_TRUE(test::waitUntil(
      [&] { return ports().find("2 connections") != std::string::npos; }, FactDeadline, 100ms))
      << ports();
  ASSERT_TRUE(send.writeStdin(joinedLines(c.lines)));
  // The end of the input is what makes rtc-send finish, so without this the wait for its exit
  // would run into the deadline.
  send.closeStdin();

  const std::optional<int> sent = send.waitForExit(ToolDeadline);
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(test::exitedWith(*sent, 0)) << test::describeStatus(*sent) << '\n'
                                          << send.stderrText();
  for (test::ChildProcess* echo : echoes) {
    const std::optional<int> status = echo->waitForExit(ToolDeadline);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(test::exitedWith(*status, 0)) << echo->commandLine() << ": "
                                              << test::describeStatus(*status) << '\n'
                                              << echo->stderrText();
    // The whole output is compared, so a lost, repeated or reordered sample fails as well as a
    // wrong value.
    EXPECT_EQ(echo->stdoutText(), joinedLines(c.printed)) << echo->commandLine();
  }
}

// Input and output differ where the tools normalise: " 0 " loses its blanks, the Boolean "0"
// prints as false, and -1 in a double sequence prints as -1.0. The four-octet UTF-8 character lies
// outside the Basic Multilingual Plane, so it needs two units wherever UTF-16 is used.
const TypeCase Cases[] = {
    {"Long", "TimedLong", {"-2147483648", "2147483647", " 0 "}, {"-2147483648", "2147483647", "0"}},
    {"ULong", "TimedULong", {"4294967295"}, {"4294967295"}},
    {"Short", "TimedShort", {"-32768"}, {"-32768"}},
    {"UShort", "TimedUShort", {"65535"}, {"65535"}},
    {"Double", "TimedDouble", {"0.1", "-2.5e-300", "inf"}, {"0.1", "-2.5e-300", "inf"}},
    {"Float", "TimedFloat", {"0.1", "-3"}, {"0.1", "-3"}},
    {"Boolean", "TimedBoolean", {"true", "0"}, {"true", "false"}},
    {"Octet", "TimedOctet", {"255"}, {"255"}},
    {"Char", "TimedChar", {"x"}, {"x"}},
    {"WChar", "TimedWChar", {"\xc3\xa9", "\xf0\x9f\x98\x80"}, {"\xc3\xa9", "\xf0\x9f\x98\x80"}},
    // Text travels as its octets: UTF-8, control characters (to a file, as they are).
    {"String", "TimedString", {"caf\xc3\xa9", "tab\there \x1b[1m", ""},
     {"caf\xc3\xa9", "tab\there \x1b[1m", ""}},
    {"WString", "TimedWString", {"\xce\xb1\xce\xb2 \xf0\x9f\x98\x80", ""},
     {"\xce\xb1\xce\xb2 \xf0\x9f\x98\x80", ""}},
    {"State", "TimedState", {"-7"}, {"-7"}},
    // Sequences: empty, one element, and ten thousand.
    {"LongSeq", "TimedLongSeq", {"", "42", numberList(10000, "", "")},
     {"[]", "[42]", numberList(10000, "[", "]")}},
    {"DoubleSeqAsJson", "TimedDoubleSeq", {"[0.5, -1]"}, {"[0.5,-1.0]"}},
    {"BooleanSeq", "TimedBooleanSeq", {"true,false,1"}, {"[true,false,true]"}},
    {"OctetSeq", "TimedOctetSeq", {"0,1,255"}, {"[0,1,255]"}},
    {"StringSeq", "TimedStringSeq", {"[\"a,b\",\"caf\xc3\xa9\",\"\"]", "x,y"},
     {"[\"a,b\",\"caf\xc3\xa9\",\"\"]", "[\"x\",\"y\"]"}},
    {"WStringSeq", "TimedWStringSeq", {"[\"\xce\xb1\",\"\"]"}, {"[\"\xce\xb1\",\"\"]"}},
    {"Time", "Time", {"{\"sec\":1,\"nsec\":2}"}, {"{\"sec\":1,\"nsec\":2}"}},
};

// The case's name becomes the end of the test's name, so GoogleTest requires it to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Types, SendTypesTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

class SendStampsTest : public E2eFixture {};

// A record's tm goes as it was with --keep-stamps, else it is the time of sending; its data
// either way.
TEST_F(SendStampsTest, KeepStampsSendsTheRecordsTmAndOtherwiseTheCurrentTime) {
  const std::string publisher = shortHostName() + ".host_cxt/Pub0.rtc";
  const std::string record =
      "{\"type\":\"IDL:RTC/TimedLong:1.0\",\"tm\":{\"sec\":5,\"nsec\":6},\"data\":-7}\n";
  // Both rounds serve under the same name, Pub0, so each waits for its sender to exit before the
  // next one starts.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "--keep-stamps" : "without --keep-stamps");
    std::vector<std::string> args{Programs::rtcSend, "--nameserver", nameServerAddress(),
                                  "--serve", "Pub0", "--type", "TimedLong", "--json"};
    if (keep) {
      args.push_back("--keep-stamps");
    }
    test::ChildProcess& send = startProcess(args, true);
    const auto ports = [&] { return runTool(Programs::rtcCtl, {"ports", publisher}).out; };
    ASSERT_TRUE(test::waitUntil(
        [&] { return ports().find("0 connections") != std::string::npos || !send.running(); },
        FactDeadline, 100ms));
    test::ChildProcess& echo = startProcess({Programs::rtcEcho, "--nameserver",
                                             nameServerAddress(), "--json", "--count", "1",
                                             publisher + ":out"});
    ASSERT_TRUE(test::waitUntil(
        [&] { return ports().find("1 connection") != std::string::npos; }, FactDeadline, 100ms));
    // Taken before the record is written, so that a stamp made on sending cannot lie before it.
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(send.writeStdin(record));
    send.closeStdin();
    ASSERT_TRUE(echo.waitForExit(ToolDeadline).has_value());
    ASSERT_TRUE(send.waitForExit(ToolDeadline).has_value());
    const std::string out = echo.stdoutText();
    EXPECT_NE(out.find("\"data\":-7"), std::string::npos) << out;
    if (keep) {
      EXPECT_NE(out.find("\"tm\":{\"sec\":5,\"nsec\":6}"), std::string::npos) << out;
    } else {
      const std::string key = "\"tm\":{\"sec\":";
      const auto at = out.find(key);
      ASSERT_NE(at, std::string::npos) << out;
      // std::stol stops at the first character that is no digit, here the comma after the seconds.
      const long sec = std::stol(out.substr(at + key.size()));
      // The clock is cut to whole seconds and one more is allowed: a start at 1000.9 accepts 999
      // and later. The record's own 5 is far below any present time, so a stamp passed through
      // unchanged fails.
      EXPECT_GE(sec, std::chrono::duration_cast<std::chrono::seconds>(
                         before.time_since_epoch()).count() - 1)
          << out;
    }
  }
}

}  // namespace
}  // namespace tolvan::e2e
