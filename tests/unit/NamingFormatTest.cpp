// SPDX-License-Identifier: Apache-2.0
// Tests of naming.formats expansion and splitting.
#include "naming/NamingFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using RTC::detail::NamingInfo;

namespace {
// Runs format strings through expandNamingFormat and compares the whole result, then checks how
// splitNamingFormats cuts a comma list. A table row gives a format and its expected text; the
// profile and the NamingInfo are fixed for all rows, so changing either one changes what the rows
// must expect.
struct FormatCase {
  const char* name;
  const char* format;
  const char* expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class NamingFormatExpand : public testing::TestWithParam<FormatCase> {
protected:
  // The dots in version and vendor matter to the %V/%v row, where 1.0.0 must come out as 1_0_0.
  static coil::Properties profile() {
    coil::Properties p;
    p.setProperty("instance_name", "Tolvan0");
    p.setProperty("type_name", "Tolvan");
    p.setProperty("version", "1.0.0");
    p.setProperty("vendor", "example.org");
    p.setProperty("category", "Display");
    return p;
  }
};

TEST_P(NamingFormatExpand, Expands) {
  const NamingInfo info{"myhost", "manager", 4242};
  EXPECT_EQ(RTC::detail::expandNamingFormat(GetParam().format, profile(), info),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, NamingFormatExpand,
    testing::Values(
        FormatCase{"Default", "%h.host_cxt/%n.rtc", "myhost.host_cxt/Tolvan0.rtc"},
        FormatCase{"Layered", "%h.host_cxt/%M.mgr_cxt/%c.cat_cxt/%m.mod_cxt/%n.rtc",
                   "myhost.host_cxt/manager.mgr_cxt/Display.cat_cxt/Tolvan.mod_cxt/Tolvan0.rtc"},
        FormatCase{"SeparatorsInValuesBecomeUnderscores", "%V/%v/%t_%p.rtc",
                   "example_org/1_0_0/Tolvan_4242.rtc"},
        FormatCase{"PercentAndUnknown", "100%%/%x/%", "100%/%x/%"},
        FormatCase{"Literal", "plain.rtc", "plain.rtc"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(NamingFormat, EveryNamingSeparatorInAnyValueIsReplaced) {
  coil::Properties p;
  // The literal holds one real backslash, so four different separators turn into underscores,
  // while those written in the format stay. No category is set, so %c expands to nothing and the
  // result ends in a slash.
  p.setProperty("instance_name", "a.b/c\\d:e");
  const NamingInfo info{"host.example:1", "mgr/x", 1};
  EXPECT_EQ(RTC::detail::expandNamingFormat("%h.h/%M.m/%n.rtc/%c", p, info),
            "host_example_1.h/mgr_x.m/a_b_c_d_e.rtc/");
}

TEST(NamingFormat, SplitsCommaListDroppingEmpties) {
  // Blanks around an entry are trimmed first, so the blank entry between the commas counts as
  // empty.
  EXPECT_EQ(RTC::detail::splitNamingFormats(" %n.rtc , ,%h.host_cxt/%n.rtc,"),
            (std::vector<std::string>{"%n.rtc", "%h.host_cxt/%n.rtc"}));
  EXPECT_TRUE(RTC::detail::splitNamingFormats("  ").empty());
}
}  // namespace
