// SPDX-License-Identifier: Apache-2.0
// TARGET and TARGET:port parsing of the tools, and port name matching, over tables of cases.
#include "Target.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tolvan::tools {
namespace {

// Each table row is one input with the result expected from it, and a parameterised test runs once
// per row, so another input form needs only another row. Rows that must be refused leave their
// expected strings empty, and the test bodies return before comparing those. The plain tests after
// the tables loop over local cases or check the wording of errors. One of them joins two
// functions: what nameServerWithPort gives is put in front of a path and must come back from
// parseTarget as the name server.
struct TargetCase {
  const char* name;
  std::string text;
  bool ok;
  std::string url;
  std::string nameServer;
  std::string path;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TargetCase; a failure then prints the row's name instead of the struct's bytes.
void PrintTo(const TargetCase& c, std::ostream* out) {
  *out << c.name;
}

class ParseTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ParseTarget, SplitsServerPathOrUrl) {
  const TargetCase& c = GetParam();
  if (!c.ok) {
    EXPECT_THROW(parseTarget(c.text), TargetError) << c.text;
    return;
  }
  const TargetAddress address = parseTarget(c.text);
  // In the table either url is filled, or path with an optional nameServer, never both. A
  // corbaname URL stays whole in url, with the part after its '#'.
  EXPECT_EQ(address.url, c.url);
  EXPECT_EQ(address.nameServer, c.nameServer);
  EXPECT_EQ(address.path, c.path);
  // text must be the argument as typed even where path differs from it:
  // "/myhost.host_cxt/Tolvan0.rtc" loses its leading slash in path but keeps it here.
  EXPECT_EQ(address.text, c.text);
}

// A colon before the first slash marks a server, so "h:28x9/T0.rtc" is an error and not a path
// with an odd first component. 65536 is the first number past the 16-bit port range. Row names
// become part of the test names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseTarget,
    ::testing::Values(TargetCase{"PlainPath", "myhost.host_cxt/Tolvan0.rtc", true, "", "",
                                 "myhost.host_cxt/Tolvan0.rtc"},
                      TargetCase{"SingleComponent", "Tolvan0.rtc", true, "", "", "Tolvan0.rtc"},
                      TargetCase{"LeadingSlashIsRoot", "/myhost.host_cxt/Tolvan0.rtc", true, "", "",
                                 "myhost.host_cxt/Tolvan0.rtc"},
                      TargetCase{"ServerInFront", "127.0.0.1:2809/h.host_cxt/T0.rtc", true, "",
                                 "127.0.0.1:2809", "h.host_cxt/T0.rtc"},
                      TargetCase{"NamedHostInFront", "localhost:12345/T0.rtc", true, "",
                                 "localhost:12345", "T0.rtc"},
                      TargetCase{"Ipv6ServerInFront", "[::1]:2809/T0.rtc", true, "", "[::1]:2809",
                                 "T0.rtc"},
                      TargetCase{"EscapedSlashStaysInPath", "a\\/b.host_cxt/T0.rtc", true, "", "",
                                 "a\\/b.host_cxt/T0.rtc"},
                      TargetCase{"Ior", "IOR:010000001a", true, "IOR:010000001a", "", ""},
                      TargetCase{"IorLowerCase", "ior:0100", true, "ior:0100", "", ""},
                      TargetCase{"Corbaloc", "corbaloc::127.0.0.1:2809/Key", true,
                                 "corbaloc::127.0.0.1:2809/Key", "", ""},
                      TargetCase{"Corbaname", "corbaname::h:2809#a.host_cxt/T0.rtc", true,
                                 "corbaname::h:2809#a.host_cxt/T0.rtc", "", ""},
                      TargetCase{"Empty", "", false, "", "", ""},
                      TargetCase{"OnlySlashes", "///", false, "", "", ""},
                      TargetCase{"ServerWithoutPath", "127.0.0.1:2809", false, "", "", ""},
                      TargetCase{"ServerWithEmptyPath", "127.0.0.1:2809/", false, "", "", ""},
                      TargetCase{"ServerWithoutPort", "127.0.0.1:/T0.rtc", false, "", "", ""},
                      TargetCase{"ServerWithoutHost", ":2809/T0.rtc", false, "", "", ""},
                      TargetCase{"PortNotNumber", "h:28x9/T0.rtc", false, "", "", ""},
                      TargetCase{"PortOutOfRange", "h:65536/T0.rtc", false, "", "", ""},
                      TargetCase{"EmptyComponent", "a.host_cxt//T0.rtc", false, "", "", ""},
                      TargetCase{"TrailingSlash", "a.host_cxt/T0.rtc/", false, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// On success target is what stands before the separating colon and port what stands after it.
// target keeps any server or URL prefix, as the split does not take it apart.
struct PortCase {
  const char* name;
  std::string text;
  bool ok;
  std::string target;
  std::string port;
};

void PrintTo(const PortCase& c, std::ostream* out) {
  *out << c.name;
}

class SplitPortArgument : public ::testing::TestWithParam<PortCase> {};

TEST_P(SplitPortArgument, TakesPortAfterObjectPart) {
  const PortCase& c = GetParam();
  if (!c.ok) {
    EXPECT_THROW(splitPortArgument(c.text), TargetError) << c.text;
    return;
  }
  const PortArgument split = splitPortArgument(c.text);
  EXPECT_EQ(split.target, c.target);
  EXPECT_EQ(split.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitPortArgument,
    ::testing::Values(
        PortCase{"Path", "h.host_cxt/T0.rtc:message", true, "h.host_cxt/T0.rtc", "message"},
        PortCase{"PathWithServer", "127.0.0.1:2809/h.host_cxt/T0.rtc:message", true,
                 "127.0.0.1:2809/h.host_cxt/T0.rtc", "message"},
        PortCase{"SingleComponent", "T0.rtc:in", true, "T0.rtc", "in"},
        PortCase{"FullPortName", "T0.rtc:T0.message", true, "T0.rtc", "T0.message"},
        PortCase{"Ior", "IOR:0100ab:message", true, "IOR:0100ab", "message"},
        PortCase{"Corbaloc", "corbaloc::127.0.0.1:2809/Key:out", true,
                 "corbaloc::127.0.0.1:2809/Key", "out"},
        PortCase{"CorbanameHashOnly", "corbaname::h:2809#T0.rtc:message", true,
                 "corbaname::h:2809#T0.rtc", "message"},
        PortCase{"CorbanamePath", "corbaname::h:2809#a.host_cxt/T0.rtc:message", true,
                 "corbaname::h:2809#a.host_cxt/T0.rtc", "message"},
        PortCase{"NoPort", "h.host_cxt/T0.rtc", false, "", ""},
        PortCase{"ServerColonIsNoPort", "127.0.0.1:2809/h.host_cxt/T0.rtc", false, "", ""},
        PortCase{"IorPrefixIsNoPort", "IOR:0100ab", false, "", ""},
        PortCase{"CorbalocAddressIsNoPort", "corbaloc::127.0.0.1:2809/Key", false, "", ""},
        PortCase{"CorbanameAddressIsNoPort", "corbaname::h:2809#T0.rtc", false, "", ""},
        PortCase{"EmptyPort", "T0.rtc:", false, "", ""},
        PortCase{"EmptyTarget", ":message", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortNameMatches, AcceptsFullOrBareNames) {
  struct Case {
    const char* profile;
    const char* instance;
    const char* wanted;
    bool matches;
  };
  // Names must match whole: "Tolvan0.message" without its instance is "message", which differs
  // from "messages", and "message" does not match the longer "message_out". The instance alone or
  // an empty name matches nothing.
  const Case cases[] = {
      {"Tolvan0.message", "Tolvan0", "message", true},
      {"Tolvan0.message", "Tolvan0", "Tolvan0.message", true},
      {"Tolvan0.message", "", "message", true},         // instance unknown: strip any "<id>."
      {"message", "Tolvan0", "Tolvan0.message", true},  // a port named without its instance
      {"message", "Tolvan0", "message", true},
      {"Tolvan0.message", "Tolvan0", "messages", false},
      {"Tolvan0.message", "Tolvan0", "Tolvan0", false},
      {"Tolvan0.message", "Tolvan0", "", false},
      {"Tolvan0.message_out", "Tolvan0", "message", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(portNameMatches(c.profile, c.instance, c.wanted), c.matches)
        << c.profile << " / " << c.instance << " / " << c.wanted;
  }
}

TEST(TargetAddress, ErrorsNameWhatWasWrong) {
  try {
    // 99999 is above 65535, so this must throw. Without FAIL, a parse that accepted it would skip
    // the catch block and the test would pass unnoticed.
    parseTarget("h:99999/T0.rtc");
    FAIL() << "no exception";
  } catch (const TargetError& e) {
    EXPECT_NE(std::string(e.what()).find("h:99999"), std::string::npos) << e.what();
  }
  EXPECT_EQ(parseTarget("127.0.0.1:2809/a.host_cxt/T0.rtc").describe(),
            "127.0.0.1:2809/a.host_cxt/T0.rtc");
}

// What list prints in front of a path must parse back as the same name server.
TEST(NameServerWithPort, GivesWhatATargetTakes) {
  // 2809 is added only where no port is given. A bare IPv6 address also gains brackets, which keep
  // its own colons apart from the port's: "::1" becomes "[::1]:2809".
  const struct {
    const char* server;
    const char* shown;
  } cases[] = {
      {"localhost", "localhost:2809"},    {"names.example:2900", "names.example:2900"},
      {"[::1]", "[::1]:2809"},            {"[::1]:2900", "[::1]:2900"},
      {"::1", "[::1]:2809"},              {"corbaloc::h:1/NameService", "corbaloc::h:1/NameService"},
      {"127.0.0.1", "127.0.0.1:2809"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nameServerWithPort(c.server), c.shown) << c.server;
    // A corbaloc URL is left out of the round trip because parseTarget keeps it whole in url and
    // leaves nameServer empty. rfind with position 0 tests for the prefix only.
    if (std::string(c.server).rfind("corbaloc", 0) != 0) {
      EXPECT_EQ(parseTarget(nameServerWithPort(c.server) + "/a.host_cxt/T0.rtc").nameServer,
                c.shown);
    }
  }
  // Without a path, a name server and a port name look alike: the port form is named.
  try {
    parseTarget("Tolvan0.rtc:message");
    FAIL() << "no exception";
  } catch (const TargetError& e) {
    EXPECT_NE(std::string(e.what()).find("looks like TARGET:PORT"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tolvan::tools
