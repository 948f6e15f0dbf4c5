// SPDX-License-Identifier: Apache-2.0
// Tests of the ORB's options as the runtime builds them from corba.* keys and the command line.
#include "manager/OrbLog.h"
#include "manager/OrbRuntime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;
using RTC::detail::OrbRuntime;

// One pair of config texts with the words they must yield; the command-line words, which the test
// appends itself, are not listed in expected.
struct ArgsCase {
  const char* name;
  const char* endpoints;
  const char* args;
  Words expected;
};

// Quotes group blanks without ending a word, so a"b c"d is the one word ab cd, and '' is an empty
// word, not nothing. In EndpointsFirst the item all turns into a publish option instead of an
// endpoint.
const ArgsCase argsCases[] = {
    {"Blanks", "", "  -ORBtraceLevel\t10 ", {"-ORBtraceLevel", "10"}},
    {"QuotedRule",
     "",
     R"(-ORBserverTransportRule "192.0.2.1/255.255.255.255 unix,tcp" -ORBserverTransportRule '* none')",
     {"-ORBserverTransportRule", "192.0.2.1/255.255.255.255 unix,tcp", "-ORBserverTransportRule",
      "* none"}},
    {"QuotesInsideAWord", "", R"(-ORBx a"b c"d '')", {"-ORBx", "ab cd", ""}},
    {"EndpointsFirst",
     "127.0.0.1:,all",
     "-ORBy 1",
     {"-ORBendPoint", "giop:tcp:127.0.0.1:", "-ORBendPointPublish", "all(addr)", "-ORBy", "1"}},
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ArgsCase.
void PrintTo(const ArgsCase& c, std::ostream* os) {
  *os << c.name;
}

class OrbArguments : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(OrbArguments, CorbaKeysBecomeWordsInOrder) {
  const ArgsCase& c = GetParam();
  coil::Properties config;
  config.setProperty("corba.endpoints", c.endpoints);
  config.setProperty("corba.args", c.args);
  Words expected = c.expected;
  // Command-line words must come after those from both keys.
  expected.insert(expected.end(), {"-ORBz", "last"});
  EXPECT_EQ(OrbRuntime::buildOrbArguments(config, {"-ORBz", "last"}), expected);
}

// The names become part of the test names, so they must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Config, OrbArguments, ::testing::ValuesIn(argsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OrbMessageKind, MessagesThatDifferOnlyInNumbersAreOneKind) {
  // The ports 40398 and 5 differ in digit count too, so a kind cannot depend on how long a number
  // is.
  const std::string a = "From endpoint: giop:tcp:127.0.0.1:40398. Detected GIOP 1.2 error";
  const std::string b = "From endpoint: giop:tcp:10.1.22.3:5. Detected GIOP 1.2 error";
  EXPECT_EQ(RTC::detail::orbMessageKind(a), RTC::detail::orbMessageKind(b));
  EXPECT_NE(RTC::detail::orbMessageKind(a), RTC::detail::orbMessageKind("To endpoint: x"));
}

}  // namespace
