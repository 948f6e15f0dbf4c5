// SPDX-License-Identifier: Apache-2.0
// Tests of the manager's command line, built-in defaults, rtc.conf search and layering.
#include "manager/ManagerConfig.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using RTC::detail::ConfigError;
using RTC::detail::ManagerArguments;

namespace {
using Overrides = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;

// Puts a program name in front, as main would receive it. The pointers borrow from args, which
// outlives the call. No null follows the last argument, so the parser has to go by the count.
ManagerArguments parse(const Strings& args) {
  std::vector<const char*> argv{"TolvanComp"};
  for (const auto& a : args)
    argv.push_back(a.c_str());
  return RTC::detail::parseManagerArguments(static_cast<int>(argv.size()), argv.data());
}

// One accepted command line and the complete result expected of it. Fields that a row leaves empty
// are checked too, so an unexpected override or warning fails.
struct ArgsCase {
  const char* name;
  Strings args;
  std::string configFile;
  Overrides overrides;
  Strings orbArgs;
  Strings warnings;  // one substring per expected warning line
  bool help;
};

void PrintTo(const ArgsCase& c, std::ostream* os) {
  *os << c.name;
}

class ManagerArgs : public testing::TestWithParam<ArgsCase> {};

// The override and ORB argument lists are compared as a whole, so their order counts. The size of
// the warnings is asserted before the loop, because the loop indexes both lists by the same
// position.
TEST_P(ManagerArgs, Parses) {
  const ArgsCase& c = GetParam();
  const ManagerArguments result = parse(c.args);
  EXPECT_FALSE(result.error) << result.errorText;
  EXPECT_EQ(result.configFile, c.configFile);
  EXPECT_EQ(result.overrides, c.overrides);
  EXPECT_EQ(result.orbArgs, c.orbArgs);
  EXPECT_EQ(result.help, c.help);
  ASSERT_EQ(result.warnings.size(), c.warnings.size());
  for (std::size_t i = 0; i < c.warnings.size(); ++i)
    EXPECT_NE(result.warnings[i].find(c.warnings[i]), std::string::npos) << result.warnings[i];
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ManagerArgs,
    testing::Values(ArgsCase{"None", {}, "", {}, {}, {}, false},
                    ArgsCase{"ConfigFile", {"-f", "my.conf"}, "my.conf", {}, {}, {}, false},
                    ArgsCase{"ConfigFileAttached", {"-fmy.conf"}, "my.conf", {}, {}, {}, false},
                    ArgsCase{"OverridesSplitAtFirstColonInOrder",
                             {"-o", "corba.nameservers:127.0.0.1:2809", "-o",
                              " naming.formats : %n.rtc ", "-p", "2810"},
                             "",
                             {{"corba.nameservers", "127.0.0.1:2809"},
                              {"naming.formats", "%n.rtc"},
                              {"corba.endpoints", ":2810"}},
                             {},
                             {},
                             false},
                    ArgsCase{"PortLimits",
                             {"-p", "1", "-p65535"},
                             "",
                             {{"corba.endpoints", ":1"}, {"corba.endpoints", ":65535"}},
                             {},
                             {},
                             false},
                    ArgsCase{
                        "OrbOptionsPassWithTheirValue",
                        {"-ORBendPoint", "giop:tcp:127.0.0.1:", "-ORBhelp", "-ORBtraceLevel", "25",
                         "-f", "x.conf"},
                        "x.conf",
                        {},
                        {"-ORBendPoint", "giop:tcp:127.0.0.1:", "-ORBhelp", "-ORBtraceLevel", "25"},
                        {},
                        false},
                    ArgsCase{"Help", {"-h"}, "", {}, {}, {}, true},
                    ArgsCase{"LongHelp", {"--help", "-o", "a:b"}, "", {{"a", "b"}}, {}, {}, true},
                    ArgsCase{"MasterAndNoServantAreSettings",
                             {"-d", "-a", "-f", "y.conf"},
                             "y.conf",
                             {{"manager.is_master", "YES"}, {"manager.corba_servant", "NO"}},
                             {},
                             {},
                             false},
                    ArgsCase{"UnsupportedOptionWarnsOnce",
                             {"-l", "module.so", "-f", "y.conf"},
                             "y.conf",
                             {},
                             {},
                             {"-l"},
                             false},
                    ArgsCase{"UnknownArgumentsWarnAndParsingGoesOn",
                             {"stray", "--bogus", "-o", "a:b"},
                             "",
                             {{"a", "b"}},
                             {},
                             {"'stray'", "'--bogus'"},
                             false}),
    [](const testing::TestParamInfo<ArgsCase>& info) { return std::string(info.param.name); });

// One refused command line. Only part of the text is compared, so the wording around it may
// change.
struct ArgsErrorCase {
  const char* name;
  Strings args;
  std::string errorPart;  // the error text must contain this
};

void PrintTo(const ArgsErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class ManagerArgsError : public testing::TestWithParam<ArgsErrorCase> {};

// An error is reported in the result, not thrown, so parse returns normally here.
TEST_P(ManagerArgsError, Fails) {
  const ManagerArguments result = parse(GetParam().args);
  EXPECT_TRUE(result.error);
  EXPECT_NE(result.errorText.find(GetParam().errorPart), std::string::npos) << result.errorText;
}

// An argument after -p is taken as its value even when it starts with a dash, so -1 is reported as
// a bad port. The whole value must be numeric, which rules out 28a0. A name server list of blanks
// and commas counts as empty. The deep key has 26 levels from a to z and 7 more from a to g, 33 in
// all and one beyond the limit. The text for the long key shows just its beginning, so that 5000
// bytes don't flood the message.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ManagerArgsError,
    testing::Values(
        ArgsErrorCase{"MissingFile", {"-f"}, "-f"}, ArgsErrorCase{"MissingOption", {"-o"}, "-o"},
        ArgsErrorCase{"OptionWithoutColon", {"-o", "corba.nameservers"}, "corba.nameservers"},
        ArgsErrorCase{"OptionWithEmptyKey", {"-o", ":x"}, "empty key"},
        ArgsErrorCase{"OptionWithEqualsInsteadOfColon",
                      {"-o", "corba.nameservers=127.0.0.1:2809"},
                      "use KEY:VALUE (-o corba.nameservers:127.0.0.1:2809)"},
        ArgsErrorCase{"NameServerMissing", {"--nameserver"}, "--nameserver needs HOST[:PORT]"},
        ArgsErrorCase{"NameServerEmpty", {"--nameserver= , "}, "--nameserver needs HOST[:PORT]"},
        ArgsErrorCase{"MissingPort", {"-p"}, "-p"}, ArgsErrorCase{"PortZero", {"-p", "0"}, "'0'"},
        ArgsErrorCase{"PortTooLarge", {"-p", "65536"}, "'65536'"},
        ArgsErrorCase{"PortNotNumeric", {"-p", "28a0"}, "'28a0'"},
        ArgsErrorCase{"PortNegative", {"-p", "-1"}, "'-1'"},
        ArgsErrorCase{"OptionKeyTooLong",
                      {"-o", std::string(5000, 'k') + ":v"},
                      "'kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk...': key of 5000 bytes"},
        ArgsErrorCase{"OptionKeyTooDeep",
                      {"-o",
                       "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z."
                       "a.b.c.d.e.f.g:v"},
                      "key of 33 levels, deeper than 32"}),
    [](const testing::TestParamInfo<ArgsErrorCase>& info) { return std::string(info.param.name); });

// Looks for fragments, so the layout of the help text may change as long as the options stay
// spelled this way.
TEST(ManagerConfig, UsageNamesEveryOption) {
  const std::string usage = RTC::detail::managerUsage("TolvanComp", false);
  for (const char* part :
       {"TolvanComp", "-f FILE", "-o KEY:VALUE", "-p PORT", "-h", "-ORB", "RTC_MANAGER_CONFIG"})
    EXPECT_NE(usage.find(part), std::string::npos) << part;
}

// getDefault reads the built-in layer by itself. A default changed in the code has to be changed
// here and in the example file, which the next test compares.
TEST(ManagerConfig, BuiltInDefaults) {
  const coil::Properties defaults(RTC::detail::defaultConfiguration());
  const std::pair<const char*, const char*> expected[] = {
      {"corba.nameservers", "localhost"},
      {"naming.enable", "YES"},
      {"naming.type", "corba"},
      {"naming.formats", "%h.host_cxt/%n.rtc"},
      {"naming.update.enable", "YES"},
      {"naming.update.interval", "10.0"},
      {"exec_cxt.periodic.type", "PeriodicExecutionContext"},
      {"exec_cxt.periodic.rate", "1000"},
      {"logger.enable", "YES"},
      {"logger.file_name", "./rtc%p.log"},
      {"logger.log_level", "INFO"},
      {"logger.date_format", "%b %d %H:%M:%S"},
      {"manager.name", "manager"},
      {"manager.shutdown_on_nortcs", "YES"},
  };
  for (const auto& [key, value] : expected) {
    EXPECT_EQ(defaults.getDefault(key), value) << key;
  }
  // These two have nothing built in and must read as empty.
  EXPECT_EQ(defaults.getProperty("corba.endpoints"), "");
  EXPECT_EQ(defaults.getProperty("corba.args"), "");
}

// The example file that is installed shows each key commented out with its default.
TEST(ManagerConfig, ExampleFileShowsTheDefaults) {
  std::ifstream example(TOLVAN_EXAMPLE_CONFIG);
  ASSERT_TRUE(example) << TOLVAN_EXAMPLE_CONFIG;
  std::string text;
  std::size_t shown = 0;
  for (std::string line; std::getline(example, line);) {
    // Tells a commented-out setting from prose: the first blank after the "# " must come after the
    // first colon. In "# naming.type: corba" the colon is at 13 and the blank at 14, so the line
    // is taken. In "# Note that: x" the blank at 6 comes before the colon at 11, so it is skipped.
    // With no blank at all find gives npos, which is larger than any position, so "# corba.args:"
    // is taken too. Prose whose first word ends in a colon would be read as a setting.
    if (line.rfind("# ", 0) == 0 && line.find(':') != std::string::npos &&
        line.find(' ', 2) > line.find(':')) {
      // Drops the "# " and puts back the newline that getline removed, so the text loads like an
      // ordinary rtc.conf.
      text += line.substr(2) + "\n";
      ++shown;
    }
  }
  std::istringstream in(text);
  coil::Properties file;
  file.load(in);
  const coil::Properties defaults(RTC::detail::defaultConfiguration());
  // Guards against a pass without content: if the example's format changed and the filter matched
  // nothing, the loop below would have nothing to compare.
  EXPECT_GT(shown, 20u);
  // From the file to the defaults: a key shown without a built-in default reads as empty there, so
  // it must be shown empty as well.
  for (const std::string& key : file.propertyNames()) {
    EXPECT_EQ(file.getProperty(key), defaults.getProperty(key)) << key;
  }
  // Every key with a built-in default is shown.
  for (const char* const* entry = RTC::detail::defaultConfiguration(); entry[0][0] != '\0';
       entry += 2) {
    // From the defaults to the file. The array is flat, key then value, and an empty key ends it,
    // which is why the loop advances by two.
    EXPECT_NE(text.find(std::string(entry[0]) + ":"), std::string::npos) << entry[0];
  }
  // And an empty value is shown as empty, not as an example.
  for (const char* key : {"corba.endpoints", "corba.args"}) {
    // The newline right after the colon rules out a sample value and even a trailing blank.
    EXPECT_NE(text.find(std::string(key) + ":\n"), std::string::npos) << key;
  }
}

// The environment and the readability check are passed in as functions, so the search runs without
// touching real files. Files are added from the lowest rank to the highest and none is removed, so
// each new result shows that the added file beats those already there.
TEST(ManagerConfig, SearchOrder) {
  std::string env;
  std::set<std::string> readableFiles;
  // An empty env stands for an unset variable and gives null, and so does a question about another
  // variable.
  auto getEnv = [&env](const char* name) -> const char* {
    return std::strcmp(name, "RTC_MANAGER_CONFIG") == 0 && !env.empty() ? env.c_str() : nullptr;
  };
  auto readable = [&readableFiles](const std::string& f) { return readableFiles.count(f) > 0; };
  auto find = [&](const ManagerArguments& args) {
    return RTC::detail::findConfigFile(args, getEnv, readable);
  };
  ManagerArguments none;
  ManagerArguments withFile;
  withFile.configFile = "/nonexistent/given.conf";

  EXPECT_EQ(find(none), std::nullopt);
  // Two at once, so the first answer already depends on their order.
  readableFiles = {"/usr/local/etc/rtc/rtc.conf", "/usr/local/etc/rtc.conf"};
  EXPECT_EQ(find(none), "/usr/local/etc/rtc.conf");
  readableFiles.insert("/etc/rtc/rtc.conf");
  EXPECT_EQ(find(none), "/etc/rtc/rtc.conf");
  readableFiles.insert("/etc/rtc.conf");
  EXPECT_EQ(find(none), "/etc/rtc.conf");
  readableFiles.insert("./rtc.conf");
  EXPECT_EQ(find(none), "./rtc.conf");
  env = "/nonexistent/env.conf";  // named files are returned unreadable: the loader reports them
  EXPECT_EQ(find(none), "/nonexistent/env.conf");
  // The environment variable is still set here, so this shows that -f goes before it.
  EXPECT_EQ(find(withFile), "/nonexistent/given.conf");
}

// For tests that load real files. Each test gets a new directory, and the tests may set
// RTC_MANAGER_CONFIG, which belongs to the whole process.
class ManagerConfigFiles : public testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "mgrconf.XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the string's own buffer,
    // and pattern holds the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    ::unsetenv("RTC_MANAGER_CONFIG");
    std::filesystem::remove_all(m_dir);
  }
  // The temporary stream is closed at the end of its statement, so the text is on disk before the
  // path is returned.
  std::string write(const std::string& name, const std::string& text) {
    const auto path = (m_dir / name).string();
    std::ofstream(path) << text;
    return path;
  }

  std::filesystem::path m_dir;
};

// Three layers compete for corba.nameservers: localhost built in, filehost in the file and cmdhost
// on the command line. The other keys are set in fewer layers and show that the lower ones still
// come through.
TEST_F(ManagerConfigFiles, DefaultsThenFileThenOptions) {
  const std::string file = write("rtc.conf",
                                 "# test file\n"
                                 "corba.nameservers: filehost\n"
                                 "logger.log_level: DEBUG\n"
                                 "naming.formats: %n.rtc, \\\n   %h.host_cxt/%n.rtc\n");
  const ManagerArguments args =
      parse({"-f", file, "-o", "corba.nameservers:cmdhost", "-p", "2810"});
  const coil::Properties config = RTC::detail::loadManagerConfiguration(args);

  EXPECT_EQ(config.getProperty("corba.nameservers"), "cmdhost");
  // Overriding a value leaves the built-in default readable underneath.
  EXPECT_EQ(config.getDefault("corba.nameservers"), "localhost");
  EXPECT_EQ(config.getProperty("logger.log_level"), "DEBUG");
  // A backslash at the line's end joins the next line: the blank before it stays and the
  // indentation after it goes, which leaves one blank between the two formats.
  EXPECT_EQ(config.getProperty("naming.formats"), "%n.rtc, %h.host_cxt/%n.rtc");
  EXPECT_EQ(config.getProperty("corba.endpoints"), ":2810");
  EXPECT_EQ(config.getProperty("naming.type"), "corba");

  // --nameserver, the tools' option, wins over the file and -o wherever it is given.
  for (const Strings& given : {Strings{"--nameserver", "ns:2900", "-o", "corba.nameservers:x"},
                               Strings{"-o", "corba.nameservers:x", "--nameserver=ns:2900"}}) {
    // The file is given as well, so its filehost also has to lose in both orders.
    Strings withFile{"-f", file};
    withFile.insert(withFile.end(), given.begin(), given.end());
    EXPECT_EQ(RTC::detail::loadManagerConfiguration(parse(withFile))
                  .getProperty("corba.nameservers"),
              "ns:2900");
  }
}

TEST_F(ManagerConfigFiles, OriginsNameTheLineOfEachKeyTheOptionsLeft) {
  const std::string file = write("rtc.conf",
                                 "\xef\xbb\xbf# with a byte-order mark\n"
                                 "corba.nameservers: filehost\n"
                                 "exec_cxt . periodic.rate: 0\n"
                                 "long: a, \\\n  b\n"
                                 "logger.log_level: LOUD\n"
                                 "exec_cxt.periodic.rate: 5\n");
  RTC::detail::ConfigOrigins origins;
  RTC::detail::loadManagerConfiguration(parse({"-f", file, "-o", "logger.log_level:INFO"}),
                                        &origins);
  EXPECT_EQ(origins, (RTC::detail::ConfigOrigins{{"corba.nameservers", file + ":2"},
                                                 {"exec_cxt.periodic.rate", file + ":7"},
                                                 {"long", file + ":4"}}));
}

// Also shows that a file may use an equals sign as separator, which -o refuses.
TEST_F(ManagerConfigFiles, EnvironmentNamesTheFile) {
  const std::string file = write("env.conf", "manager.name = fromenv\n");
  ::setenv("RTC_MANAGER_CONFIG", file.c_str(), 1);
  EXPECT_EQ(RTC::detail::loadManagerConfiguration(parse({})).getProperty("manager.name"),
            "fromenv");
}

TEST_F(ManagerConfigFiles, KeyBeyondTheLimitsThrowsWithFileAndLine) {
  const std::string file =
      write("rtc.conf", "manager.name: big\n\n" + std::string(2000, 'k') + ": v\n");
  ManagerArguments args;
  args.configFile = file;
  try {
    RTC::detail::loadManagerConfiguration(args);
    // Reached only if the load returned. The try block is used in place of EXPECT_THROW so that
    // the exception's fields can be checked.
    ADD_FAILURE() << "no ConfigError";
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.file, file);
    EXPECT_EQ(std::string(e.what()), file + ": line 3: key of 2000 bytes, longer than 1024");
  }
}

// A directory can be opened for reading on Linux and fails with EISDIR only when it is read, so a
// check of the open alone would miss the second row.
TEST_F(ManagerConfigFiles, NamedFileThatCannotBeReadThrowsWithFileAndReason) {
  const std::string missing = (m_dir / "missing.conf").string();
  const struct {
    std::string file;
    bool viaEnvironment;
    int error;
  } cases[] = {
      {missing, false, ENOENT},
      {m_dir.string(), false, EISDIR},
      {missing, true, ENOENT},
  };
  for (const auto& c : cases) {
    ManagerArguments args;
    // The file is named in one way at a time, as a file in the arguments would hide the variable.
    if (c.viaEnvironment)
      ::setenv("RTC_MANAGER_CONFIG", c.file.c_str(), 1);
    else
      args.configFile = c.file;
    try {
      RTC::detail::loadManagerConfiguration(args);
      ADD_FAILURE() << c.file << ": no ConfigError";
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.file, c.file);
      // The reason is the system's own text for the error number, so the expected text is built
      // with strerror and not spelled out.
      EXPECT_EQ(e.reason, std::strerror(c.error));
      EXPECT_EQ(std::string(e.what()), c.file + ": " + std::strerror(c.error));
    }
    ::unsetenv("RTC_MANAGER_CONFIG");
  }
}
}  // namespace
