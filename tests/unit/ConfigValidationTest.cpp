// SPDX-License-Identifier: Apache-2.0
// The start-up check of the configuration: which settings are problems, notes or fine, and what
// is used instead of a value that cannot be.
#include "manager/ConfigValidation.h"
#include "manager/ManagerConfig.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using RTC::detail::ConfigFinding;
using Settings = std::vector<std::pair<std::string, std::string>>;

struct ValidationCase {
  const char* name;
  // The order matters only if a key is repeated, as a later setProperty() would then replace the
  // earlier value.
  Settings settings;  // set over the built-in defaults, as the file and -o do
  /// Substrings of the one expected finding; empty: no finding at all.
  std::vector<std::string> finding;
  // Compared only when a finding is expected; rows without one leave it at its default.
  ConfigFinding::Kind kind = ConfigFinding::Kind::Problem;
  /// A key and the value the runtime goes on with.
  std::optional<std::pair<std::string, std::string>> used = std::nullopt;
};

// Must stay in the namespace of ValidationCase, where GoogleTest looks it up to name the row in a
// failure.
void PrintTo(const ValidationCase& c, std::ostream* os) {
  *os << c.name;
}

class ConfigValidation : public testing::TestWithParam<ValidationCase> {};

TEST_P(ConfigValidation, FindsWhatCannotBeUsedAndSaysWhatIsUsed) {
  const ValidationCase& c = GetParam();
  // Starting from the defaults means a row needs only the settings it is about. The row with no
  // settings shows that the defaults add no finding of their own, so whatever turns up in another
  // row comes from that row's settings.
  coil::Properties config(RTC::detail::defaultConfiguration());
  for (const auto& [key, value] : c.settings) {
    config.setProperty(key, value);
  }
  const std::vector<ConfigFinding> findings = RTC::detail::validateConfiguration(config);
  if (c.finding.empty()) {
    // Reports each unexpected finding with its text, which says more than a failed comparison of
    // counts.
    for (const ConfigFinding& finding : findings) {
      ADD_FAILURE() << "unexpected: " << finding.text;
    }
  } else {
    // Exactly one finding is allowed, so a bad setting must not be reported twice, for example as
    // unknown and as unusable. The assertion also ends the test before findings[0] is read from an
    // empty vector.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].kind, c.kind) << findings[0].text;
    for (const std::string& part : c.finding) {
      EXPECT_NE(findings[0].text.find(part), std::string::npos)
          << "'" << part << "' missing in: " << findings[0].text;
    }
  }
  // validateConfiguration() writes the replacement into the configuration it is given, so the
  // value is read back from config after the call. Rows without a pair leave the resulting value
  // unchecked.
  if (c.used) {
    EXPECT_EQ(config.getProperty(c.used->first), c.used->second);
  }
}

using Kind = ConfigFinding::Kind;

// The edges of the ranges matter most here. For naming.update.interval, 0 is valid and means off,
// 0.001 is raised to 0.1, and `10s` falls back to 10.0. `1e-400` is too small for a double but
// must count as too short, not as the 0 that switches the look off. A rate of 1e-10 means a period
// of 1e10 seconds, or 1e19 nanoseconds, more than a signed 64-bit count can hold. In `a//b,
// %n.rtc` only the bad entry is dropped. Keys under another component's name, such as Viewe.note,
// bring no finding.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigValidation,
    testing::Values(
        ValidationCase{"BuiltInDefaultsAreClean", {}, {}},
        ValidationCase{"UsualSettingsAreClean",
                       {{"corba.nameservers", "127.0.0.1:2809"},
                        {"corba.endpoints", "127.0.0.1:"},
                        {"logger.file_name", "/tmp/rtc%p.log"},
                        {"logger.log_level", "warn"},
                        {"exec_cxt.periodic.rate", " 100 "},
                        {"naming.enable", "no"},
                        {"naming.update.interval", "2.5"}},
                       {}},
        ValidationCase{
            "MisspelledKeyGetsTheNearestKnownOne",
            {{"corba.nameserver", "127.0.0.1:2999"}},
            {"corba.nameserver '127.0.0.1:2999'", "ignored", "did you mean corba.nameservers?"}},
        ValidationCase{"UnknownKeyOfTheRuntimeWithNothingClose",
                       {{"logger.colour_scheme", "dark"}},
                       {"unknown configuration key logger.colour_scheme 'dark'"}},
        ValidationCase{"MisspelledSectionIsCaughtByTheNearestKey",
                       {{"coorba.nameservers", "h"}},
                       {"did you mean corba.nameservers?"}},
        ValidationCase{"OtherComponentsKeysOfASharedFileAreFine",
                       {{"Viewe.Tolvan.config_file", "tolvan.conf"},
                        {"Sensor.Camera0.config_file", "cam.conf"},
                        {"Camera0.exec_cxt.periodic.rate", "30"},
                        {"Viewe.note", "x"}},
                       {}},
        ValidationCase{"DocumentedKeyThisRuntimeLeavesAloneIsANote",
                       {{"manager.components.preconnect", "Tolvan"}},
                       {"manager.components.preconnect 'Tolvan'", "does not act on"},
                       Kind::Note},
        ValidationCase{"DocumentedOpenSectionIsANote",
                       {{"manager.modules.C++.suffixes", "so"}},
                       {"manager.modules.C++.suffixes"},
                       Kind::Note},
        ValidationCase{"RateZero",
                       {{"exec_cxt.periodic.rate", "0"}},
                       {"exec_cxt.periodic.rate '0'", "cannot be created"}},
        ValidationCase{"RateNegative", {{"exec_cxt.periodic.rate", "-5"}}, {"'-5'"}},
        ValidationCase{"RateNotANumber", {{"exec_cxt.periodic.rate", "abc"}}, {"'abc'"}},
        ValidationCase{"RateTooHigh", {{"exec_cxt.periodic.rate", "1e9"}}, {"at most 1000000"}},
        ValidationCase{
            "RateWhosePeriodDoesNotFit", {{"exec_cxt.periodic.rate", "1e-10"}}, {"'1e-10'"}},
        ValidationCase{"UnknownContextType",
                       {{"exec_cxt.periodic.type", "FastContext"}},
                       {"exec_cxt.periodic.type 'FastContext'", "PeriodicExecutionContext",
                        "cannot be created"}},
        ValidationCase{"FormatsThatExpandToNothingFallBackToTheDefault",
                       {{"naming.formats", ",,,"}},
                       {"naming.formats ',,,'", "using %h.host_cxt/%n.rtc"},
                       Kind::Problem,
                       std::make_pair("naming.formats", "%h.host_cxt/%n.rtc")},
        ValidationCase{"FormatThatIsNoNamePathIsSkipped",
                       {{"naming.formats", "a//b, %n.rtc"}},
                       {"'a//b'", "skipped"},
                       Kind::Problem,
                       std::make_pair("naming.formats", "%n.rtc")},
        ValidationCase{"FormatsAreNotCheckedWithNamingOff",
                       {{"naming.enable", "NO"}, {"naming.formats", ",,,"}},
                       {}},
        ValidationCase{"SwitchThatIsNoBoolean",
                       {{"manager.shutdown_on_nortcs", "maybe"}},
                       {"manager.shutdown_on_nortcs 'maybe'", "using YES"},
                       Kind::Problem,
                       std::make_pair("manager.shutdown_on_nortcs", "YES")},
        ValidationCase{"IntervalThatIsNoNumber",
                       {{"naming.update.interval", "10s"}},
                       {"naming.update.interval '10s'", "using 10.0"},
                       Kind::Problem,
                       std::make_pair("naming.update.interval", "10.0")},
        ValidationCase{"IntervalBelowTheFloor",
                       {{"naming.update.interval", "0.001"}},
                       {"naming.update.interval '0.001' is shorter than 0.1 s", "using 0.1"},
                       Kind::Problem,
                       std::make_pair("naming.update.interval", "0.1")},
        ValidationCase{"IntervalTooSmallForADouble",
                       {{"naming.update.interval", "1e-400"}},
                       {"shorter than 0.1 s"},
                       Kind::Problem,
                       std::make_pair("naming.update.interval", "0.1")},
        ValidationCase{"IntervalZeroTurnsTheLookOff", {{"naming.update.interval", "0"}}, {}},
        ValidationCase{"MisspelledPortLimit",
                       {{"port.max_conections", "5"}},
                       {"did you mean port.max_connections?"}},
        ValidationCase{"PortLimitThatIsNoCount",
                       {{"port.max_connections", "many"}},
                       {"port.max_connections: many", "its default is used"}},
        ValidationCase{"PortListBeyondTheMessageLimit",
                       {{"port.max_connections", "5000"}},
                       {"port.max_connections: 5000", "8192", "100 is used"}},
        ValidationCase{"UnknownLogLevel",
                       {{"logger.log_level", "LOUD"}},
                       {"logger.log_level 'LOUD'", "using INFO"},
                       Kind::Problem,
                       std::make_pair("logger.log_level", "INFO")}),
    [](const testing::TestParamInfo<ValidationCase>& info) {
      // This becomes part of the test's name, so row names must be unique and use only letters,
      // digits and underscores, or GoogleTest rejects them.
      return std::string(info.param.name);
    });

// A finding about a key of the file names the file and line; a tool is silent about what only
// components use.
TEST(ConfigValidationWhere, NamesFileAndLineAndLeavesComponentsKeysToComponents) {
  coil::Properties config(RTC::detail::defaultConfiguration());
  config.setProperty("exec_cxt.periodic.rate", "0");
  config.setProperty("corba.nameserver", "h");
  config.setProperty("logger.log_level", "LOUD");
  // logger.log_level is left out on purpose in the expectations below: a key without an origin is
  // reported without a file and line in front.
  const std::map<std::string, std::string> origins{{"exec_cxt.periodic.rate", "rtc.conf:6"},
                                                   {"corba.nameserver", "rtc.conf:2"}};
  const auto texts = [&](RTC::detail::ConfigReader reader) {
    // The check replaces unusable values in place, LOUD by INFO for one. Without a fresh copy the
    // second call would no longer find that problem.
    coil::Properties copy(config);
    std::vector<std::string> result;
    for (const ConfigFinding& f : RTC::detail::validateConfiguration(copy, &origins, reader))
      result.push_back(f.text.substr(0, f.text.find('\'')));
    return result;
  };
  using Texts = std::vector<std::string>;
  // Vector equality fixes the order too: the unknown key comes first, although the rate was set
  // before it, and then the unusable values.
  EXPECT_EQ(texts(RTC::detail::ConfigReader::Component),
            (Texts{"rtc.conf:2: unknown configuration key corba.nameserver ",
                   "rtc.conf:6: exec_cxt.periodic.rate ", "logger.log_level "}));
  // The rate's finding is gone, since a tool runs no periodic context. The misspelled key and the
  // log level concern a tool as well and stay.
  EXPECT_EQ(texts(RTC::detail::ConfigReader::Tool),
            (Texts{"rtc.conf:2: unknown configuration key corba.nameserver ",
                   "logger.log_level "}));
}

// A file full of mistakes is summed up, not printed a line a key, and long text is cut.
TEST(ConfigValidationBounds, ManyUnknownKeysEndInACountAndLongTextIsCut) {
  coil::Properties config(RTC::detail::defaultConfiguration());
  // The number makes 1000 distinct keys; one repeated key would be a single setting. They sit
  // under logger, a section of the runtime, because an unknown key under a component's name is not
  // reported.
  for (int i = 0; i < 1000; ++i) {
    config.setProperty("logger.unknown" + std::to_string(i), "x");
  }
  // A value of 100000 digits is far above the highest rate allowed, so it is sure to be reported,
  // and the message quotes the value.
  config.setProperty("exec_cxt.periodic.rate", std::string(100000, '9'));
  const std::vector<ConfigFinding> findings = RTC::detail::validateConfiguration(config);
  // Ten unknown keys are listed one by one, one line sums up the others, and the rate adds the
  // last: 10 + 1 + 1 = 12. The assertion also guards the two fixed indexes below.
  ASSERT_EQ(findings.size(), 12u);
  // 1000 unknown keys less the 10 already listed leave 990.
  EXPECT_EQ(findings[10].text, "990 more unknown configuration keys ignored");
  // The bound is on the whole message, so the quoted value must be shortened, not copied in full.
  // An exact length is not asserted, which leaves the wording free to change.
  EXPECT_LT(findings[11].text.size(), 300u) << findings[11].text;
}

}  // namespace
