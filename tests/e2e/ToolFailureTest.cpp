// SPDX-License-Identifier: Apache-2.0
// The tools' failure paths against a live name server and TolvanComp: message and exit status.
#include "E2eFixture.h"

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
  /// context, {dead} a loopback address where no name server listens.
  std::vector<std::string> args;
  int exitCode;
  /// Each must appear in stderr, after the same substitutions.
  std::vector<std::string> messageParts;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class ToolFailureTest : public E2eFixture, public ::testing::WithParamInterface<FailureCase> {
protected:
  std::string substituted(std::string text) const {
    text = std::regex_replace(text, std::regex("\\{path\\}"), componentPath());
    text = std::regex_replace(text, std::regex("\\{host\\}"), shortHostName() + ".host_cxt");
    return std::regex_replace(text, std::regex("\\{dead\\}"), m_dead);
  }

  // Free a moment ago and nothing of this test listens there.
  std::string m_dead = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
};

TEST_P(ToolFailureTest, SaysWhatFailedAndExitsWithTheDocumentedStatus) {
  const FailureCase& c = GetParam();
  startBoundComponent();
  ASSERT_FALSE(HasFailure());

  std::vector<std::string> args;
  for (const auto& a : c.args) {
    args.push_back(substituted(a));
  }
  const std::string program = c.tool == Tool::Send ? Programs::rtcSend : Programs::rtcCtl;
  const ToolRun run = runTool(program, args);
  EXPECT_EQ(run.exitCode(), c.exitCode) << run.describe();
  const std::string prefix = c.tool == Tool::Send ? "rtc-send: " : "rtc-ctl: ";
  EXPECT_NE(run.err.find(prefix), std::string::npos) << run.describe();
  for (const auto& part : c.messageParts) {
    EXPECT_NE(run.err.find(substituted(part)), std::string::npos)
        << "missing '" << substituted(part) << "' in\n"
        << run.describe();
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
     {"no binding 'Nobody0.rtc'"}},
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
    {"CtlUnknownCommand", Tool::Ctl, {"explode", "{path}"}, NotFound, {"explode"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ToolFailureTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvan::e2e
