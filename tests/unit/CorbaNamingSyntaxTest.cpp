// SPDX-License-Identifier: Apache-2.0
// The naming client's offline parts: stringified names and name-server address forms.
#include <rtm/CorbaNaming.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Components = std::vector<std::pair<std::string, std::string>>;

// Copies the name into plain strings, which compare with == and print readably when a check fails.
Components components(const CosNaming::Name& name) {
  Components result;
  for (CORBA::ULong i = 0; i < name.length(); ++i) {
    result.emplace_back(static_cast<const char*>(name[i].id),
                        static_cast<const char*>(name[i].kind));
  }
  return result;
}

// One path and what it parses to. The canonical text differs from the path where a name can be
// spelled in more than one way, as with "id." and "id".
struct NameCase {
  const char* label;
  const char* path;
  Components expected;
  const char* canonical;  ///< what toString() writes for the parsed name
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.label;
}

class NameSyntax : public ::testing::TestWithParam<NameCase> {};

// Goes from text to name to text and back to a name. The second parse shows that the escapes
// toString() writes are the ones toName() reads, even where the canonical text is not the given
// path.
TEST_P(NameSyntax, ParsesAndWritesBack) {
  const NameCase& c = GetParam();
  const CosNaming::Name name = RTC::CorbaNaming::toName(c.path);
  EXPECT_EQ(components(name), c.expected);
  const std::string written = RTC::CorbaNaming::toString(name);
  EXPECT_EQ(written, c.canonical);
  EXPECT_EQ(components(RTC::CorbaNaming::toName(written.c_str())), c.expected);
}

// The last unescaped dot separates id from kind: a.b.c gives id "a.b" and kind "c", and is written
// back as a\.b.c so that the first dot stays in the id. An empty kind loses its dot, except when
// the id is empty too, which is written as a single dot. Backslashes are doubled here by the C++
// literals.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameSyntax,
    ::testing::Values(
        NameCase{
            "component", "a.host_cxt/b.rtc", {{"a", "host_cxt"}, {"b", "rtc"}}, "a.host_cxt/b.rtc"},
        NameCase{"noKind", "plain", {{"plain", ""}}, "plain"},
        NameCase{"lastDotSplits", "a.b.c", {{"a.b", "c"}}, "a\\.b.c"},
        NameCase{"escapedDotInId", "x\\.y.rtc", {{"x.y", "rtc"}}, "x\\.y.rtc"},
        NameCase{"escapedDotInKind", "a.b\\.c", {{"a", "b.c"}}, "a.b\\.c"},
        NameCase{"escapedSlash", "x\\/y/z", {{"x/y", ""}, {"z", ""}}, "x\\/y/z"},
        NameCase{"escapedBackslash", "back\\\\slash.k", {{"back\\slash", "k"}}, "back\\\\slash.k"},
        NameCase{"trailingDot", "id.", {{"id", ""}}, "id"},
        NameCase{"emptyId", ".kind", {{"", "kind"}}, ".kind"},
        NameCase{"bothEmpty", ".", {{"", ""}}, "."},
        NameCase{"deep", "a/b.c/d", {{"a", ""}, {"b", "c"}, {"d", ""}}, "a/b.c/d"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; });

// A component needs at least a dot: "a//b" and "a/" are refused, while "." is a valid component
// with both parts empty. A backslash must be followed by a dot, a slash or another backslash, so
// one before "x" or at the end is refused.
TEST(NameSyntax, RejectsEmptyComponentsAndBadEscapes) {
  for (const char* bad : {"", "/", "a//b", "/a", "a/", "a\\", "a\\x.rtc", "a.b/\\"}) {
    EXPECT_THROW(RTC::CorbaNaming::toName(bad), CosNaming::NamingContext::InvalidName)
        << "'" << bad << "'";
  }
  // A null path is reported with the same exception as a malformed one.
  EXPECT_THROW(RTC::CorbaNaming::toName(nullptr), CosNaming::NamingContext::InvalidName);
}

struct AddressCase {
  const char* label;
  const char* given;
  const char* address;  ///< what address() reports
  const char* url;      ///< what init() would resolve; "" when the form is not understood
};

void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << c.label;
}

class ServerAddress : public ::testing::TestWithParam<AddressCase> {};

// The ORB is nil because address() and url() come from the text alone. For that reason init() is
// tried only on forms that give no URL, where it must fail with a reason that names the address.
TEST_P(ServerAddress, NormalisesToALocator) {
  const AddressCase& c = GetParam();
  RTC::CorbaNaming naming(CORBA::ORB::_nil(), c.given);
  EXPECT_EQ(naming.address(), c.address);
  EXPECT_EQ(naming.url(), c.url);
  if (*c.url == '\0') {
    std::string why;
    EXPECT_FALSE(naming.init(&why));
    EXPECT_NE(why.find(c.address), std::string::npos) << why;
  }
}

// A missing or empty port becomes 2809 and surrounding blanks are dropped, while corbaloc and
// corbaname forms pass unchanged. Ports 0 and 70000 are refused, as is a bracketed IPv6 address
// that is not closed or is followed by anything but a port. A refused form keeps its address as
// given and has an empty URL.
INSTANTIATE_TEST_SUITE_P(
    Forms, ServerAddress,
    ::testing::Values(
        AddressCase{"hostOnly", "localhost", "localhost:2809",
                    "corbaloc::localhost:2809/NameService"},
        AddressCase{"hostAndPort", "127.0.0.1:2810", "127.0.0.1:2810",
                    "corbaloc::127.0.0.1:2810/NameService"},
        AddressCase{"blanksAround", " host:7 ", "host:7", "corbaloc::host:7/NameService"},
        AddressCase{"emptyPort", "host:", "host:2809", "corbaloc::host:2809/NameService"},
        AddressCase{"ipv6AndPort", "[::1]:3000", "[::1]:3000", "corbaloc::[::1]:3000/NameService"},
        AddressCase{"ipv6Only", "[::1]", "[::1]:2809", "corbaloc::[::1]:2809/NameService"},
        AddressCase{"corbaloc", "corbaloc::h:5/NameService", "corbaloc::h:5/NameService",
                    "corbaloc::h:5/NameService"},
        AddressCase{"corbaname", "corbaname::h:5", "corbaname::h:5", "corbaname::h:5"},
        AddressCase{"empty", "", "", ""},
        AddressCase{"portNotANumber", "host:port", "host:port", ""},
        AddressCase{"portTooLarge", "host:70000", "host:70000", ""},
        AddressCase{"portZero", "host:0", "host:0", ""},
        AddressCase{"noHost", ":2809", ":2809", ""},
        AddressCase{"ipv6Unclosed", "[::1", "[::1", ""},
        AddressCase{"ipv6TrailingText", "[::1]x", "[::1]x", ""}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return info.param.label; });

}  // namespace
