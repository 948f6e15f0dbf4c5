// SPDX-License-Identifier: Apache-2.0
// Option parsing shared by the tools: tool options, runtime pass-through and usage errors.
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tolvan::tools {
namespace {

using Args = std::vector<std::string>;

// Each test builds its own parser here, so no parsed state carries over. An empty second field
// makes a flag: json takes no value, and `--json=1` is refused in the error table. The last field
// marks an option that may repeat: property keeps each value given, port only the last.
CommandLine makeCommandLine() {
  CommandLine commandLine("tool", {"[options] TARGET"}, "Test tool.");
  commandLine.addOption({"port", "NAME", "port name", false});
  commandLine.addOption({"json", "", "JSON output", false});
  commandLine.addOption({"property", "KEY=VALUE", "repeatable", true});
  return commandLine;
}

struct ParseCase {
  const char* name;
  Args args;
  Args positionals;
  Args managerTail;  // manager arguments after "tool -o logger.enable:NO"
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase; failures then show the row's name instead of a dump of its bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << c.name;
}

class CommandLineParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, SeparatesPositionalsAndRuntimeOptions) {
  const ParseCase& c = GetParam();
  CommandLine commandLine = makeCommandLine();
  commandLine.parse(c.args);
  EXPECT_EQ(commandLine.positionals(), c.positionals);
  // The fixed head is added here so that a row lists only its tail. Comparing whole vectors checks
  // the order of the arguments as well as their presence.
  Args expected{"tool", "-o", "logger.enable:NO"};
  expected.insert(expected.end(), c.managerTail.begin(), c.managerTail.end());
  EXPECT_EQ(commandLine.managerArguments(), expected);
}

// Runtime options are normalised and regrouped: `-oc:2` comes out as `-o`, `c:2`, and the -ORB
// options move behind the -o and -f ones while keeping their own order. The user's
// logger.enable:YES follows the built-in NO, so it must not be merged or moved forward. `-f` names
// /dev/null because an unreadable file is a usage error. `-x` is no declared option and so passes
// as the value of --port, whereas `--json` in that place is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineParse,
    ::testing::Values(
        ParseCase{"PositionalsOnly", {"T0.rtc", "a", "b"}, {"T0.rtc", "a", "b"}, {}},
        ParseCase{"OptionsMixedIn", {"a", "--port", "p", "b", "--json"}, {"a", "b"}, {}},
        ParseCase{"DoubleDashEndsOptions", {"T", "--", "-5", "--json"}, {"T", "-5", "--json"}, {}},
        ParseCase{"LoneDashIsPositional", {"-"}, {"-"}, {}},
        ParseCase{"RuntimeOptionsInOrder",
                  {"-o", "a.b:1", "T", "-f", "/dev/null", "-oc:2"},
                  {"T"},
                  {"-o", "a.b:1", "-f", "/dev/null", "-o", "c:2"}},
        ParseCase{"UserLoggerSettingComesLastAndWins",
                  {"-o", "logger.enable:YES"},
                  {},
                  {"-o", "logger.enable:YES"}},
        ParseCase{"OrbOptionsAfterRuntimeOptions",
                  {"-ORBendPoint", "giop:tcp:127.0.0.1:", "-o", "x:y", "-ORBhelp"},
                  {},
                  {"-o", "x:y", "-ORBendPoint", "giop:tcp:127.0.0.1:", "-ORBhelp"}},
        ParseCase{"ValueMayLookLikeOption", {"--port", "-x", "T"}, {"T"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, KeepsToolOptionValues) {
  CommandLine commandLine = makeCommandLine();
  // Only the first '=' separates name from value, so `--property=x=y` yields `x=y`. The name
  // server list is split at commas, trimmed, and its blank entry dropped, which leaves two.
  // makeCommandLine() does not declare --nameserver; the parser knows it by itself.
  commandLine.parse({"--port", "a", "--port=b", "--property", "k=v", "--property=x=y", "--json",
                     "--nameserver", " h1:2809, ,h2 "});
  EXPECT_EQ(commandLine.value("port"), "b");
  EXPECT_EQ(commandLine.values("property"), (Args{"k=v", "x=y"}));
  EXPECT_TRUE(commandLine.has("json"));
  EXPECT_FALSE(commandLine.has("unknown"));
  EXPECT_FALSE(commandLine.value("unknown").has_value());
  EXPECT_EQ(commandLine.nameServers(), (Args{"h1:2809", "h2"}));
  EXPECT_FALSE(commandLine.helpRequested());
}

TEST(CommandLine, HelpAndVersionAreRecognised) {
  for (const Args& args : {Args{"-h"}, Args{"--help"}}) {
    CommandLine commandLine = makeCommandLine();
    // No TARGET is given here or for --version, so parse() must not insist on positionals itself.
    commandLine.parse(args);
    EXPECT_TRUE(commandLine.helpRequested());
  }
  CommandLine commandLine = makeCommandLine();
  commandLine.parse({"--version"});
  EXPECT_TRUE(commandLine.versionRequested());
  EXPECT_NE(commandLine.versionText().find(TOLVAN_EXPECTED_VERSION), std::string::npos);
  EXPECT_NE(commandLine.usage().find("--port NAME"), std::string::npos);
}

struct ErrorCase {
  const char* name;
  Args args;
  const char* mentions;  // part of the message
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.name;
}

class CommandLineError : public ::testing::TestWithParam<ErrorCase> {};

// Only UsageError is caught; another exception type leaves the body and GoogleTest reports it as a
// failure. FAIL() records the failure and returns, so a parse that accepts the arguments cannot
// pass unnoticed.
TEST_P(CommandLineError, IsAUsageError) {
  const ErrorCase& c = GetParam();
  CommandLine commandLine = makeCommandLine();
  try {
    commandLine.parse(c.args);
    FAIL() << "accepted";
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
  }
}

// Each row's last field is the part of the message that tells the user what to correct, so
// rewording a message can break a row. `-5` is refused here but accepted after `--` in the other
// table. The key in ` :v` is only a blank and counts as empty.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineError,
    ::testing::Values(
        ErrorCase{"UnknownLongOption", {"--bogus"}, "--bogus"},
        ErrorCase{"UnknownShortOption", {"-5"}, "'-5'"},
        ErrorCase{"MissingValue", {"T", "--port"}, "--port"},
        ErrorCase{"OptionWhereTheValueBelongs", {"--port", "--json", "T"}, "--port needs a value"},
        ErrorCase{"RuntimeOptionWhereTheValueBelongs", {"-o", "--port", "p"}, "-o needs a value"},
        ErrorCase{"FlagWithValue", {"--json=1"}, "--json"},
        ErrorCase{"RuntimeOptionWithoutColon", {"-o", "novalue"}, "KEY:VALUE"},
        ErrorCase{"RuntimeOptionEmptyKey", {"-o", " :v"}, "empty key"},
        ErrorCase{"RuntimeOptionWithEquals",
                  {"-o", "corba.nameservers=127.0.0.1:2809"},
                  "use KEY:VALUE (-o corba.nameservers:127.0.0.1:2809)"},
        ErrorCase{"RuntimeOptionKeyTooLong", {"-o", std::string(2000, 'k') + ":v"}, "longer than 1024"},
        ErrorCase{"RuntimeOptionMissing", {"-o"}, "-o"},
        ErrorCase{"UnreadableConfigFile", {"-f", "/nonexistent/rtc.conf"}, "/nonexistent/rtc.conf"},
        ErrorCase{"OrbOptionWithoutValue", {"-ORBendPoint"}, "-ORBendPoint"},
        ErrorCase{"EmptyNameServerList", {"--nameserver", " , "}, "--nameserver"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArgvBuffer, HandsOutNullTerminatedCopies) {
  // argc leaves out the closing null pointer: three strings give argc 3 and a null argv[3], the
  // layout that main() receives.
  ArgvBuffer buffer({"tool", "-o", "a:b"});
  ASSERT_EQ(buffer.argc(), 3);
  EXPECT_STREQ(buffer.argv()[0], "tool");
  EXPECT_STREQ(buffer.argv()[2], "a:b");
  EXPECT_EQ(buffer.argv()[3], nullptr);
}

}  // namespace
}  // namespace tolvan::tools
