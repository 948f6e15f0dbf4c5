// SPDX-License-Identifier: Apache-2.0
// Tests of the runtime logger: off by default, level filtering, file naming, line format.
#include "util/Logger.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using RTC::detail::Logger;
using RTC::detail::LogLevel;

namespace {
// Read during static initialisation, before any test can configure the logger.
const bool offBeforeConfigure =
    !Logger::instance().enabled(LogLevel::Paranoid) && !Logger::instance().enabled(LogLevel::Fatal);

// Listed from Silent to the most talkative. The level test compares enumerators with <=, so it
// depends on the enum having this same order.
constexpr LogLevel AllLevels[] = {LogLevel::Silent, LogLevel::Fatal,   LogLevel::Error,
                                  LogLevel::Warn,   LogLevel::Info,    LogLevel::Debug,
                                  LogLevel::Trace,  LogLevel::Verbose, LogLevel::Paranoid};

// The logger is one instance for the whole process, so each test configures it for itself and
// TearDown() switches it off again for the next.
class LoggerTest : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp() replaces the trailing XXXXXX in place, which is why the pattern is a mutable
    // string and is read back afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "logger.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    // Closed before the directory goes, so that the logger does not keep a file open in it or stay
    // enabled for the next test.
    Logger::instance().close();
    std::filesystem::remove_all(m_dir);
  }

  // The default date format "NO" leaves out the time stamp, so tests can compare whole lines
  // literally.
  coil::Properties config(const std::string& level, const std::string& fileName,
                          const std::string& dateFormat = "NO") {
    coil::Properties p;
    p.setProperty("logger.enable", "YES");
    p.setProperty("logger.log_level", level);
    p.setProperty("logger.file_name", fileName);
    p.setProperty("logger.date_format", dateFormat);
    p.setProperty("manager.name", "mgr");
    return p;
  }

  // A file that cannot be opened yields no lines, so a missing log shows up as a wrong count or
  // content.
  static std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  std::filesystem::path m_dir;
};

TEST_F(LoggerTest, OffUntilConfiguredAndAfterClose) {
  // The value was taken before main(), so it does not depend on which tests ran earlier in the
  // process.
  EXPECT_TRUE(offBeforeConfigure);
  Logger::instance().configure(config("PARANOID", (m_dir / "a.log").string()));
  EXPECT_TRUE(Logger::instance().enabled(LogLevel::Paranoid));
  Logger::instance().close();
  EXPECT_FALSE(Logger::instance().enabled(LogLevel::Fatal));
}

TEST_F(LoggerTest, EachLevelLetsThroughItselfAndMoreSevere) {
  // Tries every pair of configured and asked level. The logger is configured again each round
  // without a close() in between, so the newest configuration has to replace the last.
  for (const LogLevel configured : AllLevels) {
    const std::string name = RTC::detail::logLevelName(configured);
    // Any case is accepted for the configured name.
    std::string lower = name;
    // std::tolower() is undefined for negative values other than EOF, hence the detour through
    // unsigned char.
    for (char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Logger::instance().configure(config(lower, (m_dir / "levels.log").string()));
    for (const LogLevel asked : AllLevels) {
      // With Warn configured, Fatal, Error and Warn are enabled and Info onwards are not. Silent
      // is no level to log at, so asking for it gives false even when it is the configured one.
      const bool expected = asked != LogLevel::Silent && asked <= configured;
      EXPECT_EQ(Logger::instance().enabled(asked), expected)
          << "configured " << name << ", asked " << RTC::detail::logLevelName(asked);
    }
  }
}

TEST_F(LoggerTest, WritesOnlyEnabledLinesToAFileNamedAfterPidAndManager) {
  const std::filesystem::path expectedFile =
      m_dir / ("rtc" + std::to_string(::getpid()) + "-mgr%.log");
  // %p becomes the process id, %M the manager's name "mgr" from config(), and %% a single percent
  // sign.
  Logger::instance().configure(config("WARN", (m_dir / "rtc%p-%M%%.log").string()));

  int evaluated = 0;
  // Counts how often a message expression is really evaluated. Only the Fatal line may do so,
  // which is also why that line reads "value 1".
  auto count = [&evaluated] { return ++evaluated; };
  RTC_LOG(LogLevel::Info, "manager", "not written " << count());
  RTC_LOG(LogLevel::Debug, "manager", "not written " << count());
  RTC_LOG(LogLevel::Warn, "manager",
          "name server "
              << "localhost"
              << " unreachable");
  RTC_LOG(LogLevel::Fatal, "ec", "value " << count());
  EXPECT_EQ(evaluated, 1) << "disabled levels must not evaluate their stream expression";

  // Read while the logger is still open, so each line has to reach the file as it is written and
  // not at close().
  EXPECT_EQ(linesOf(expectedFile),
            (std::vector<std::string>{"WARN: manager: name server localhost unreachable",
                                      "FATAL: ec: value 1"}));
}

TEST_F(LoggerTest, AppendsAndStampsWithTheDateFormat) {
  const auto file = m_dir / "append.log";
  // The temporary stream closes at the end of this statement, so the line is in the file before
  // the logger opens it.
  std::ofstream(file) << "earlier run\n";
  Logger::instance().configure(config("INFO", file.string(), "%b %d %H:%M:%S"));
  Logger::instance().write(LogLevel::Info, "naming", "bound");

  const std::vector<std::string> lines = linesOf(file);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier run");
  // The real clock is used, so only the shape of the stamp can be checked: month name, two-digit
  // day, then the time.
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"([A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d INFO: naming: bound)")))
      << lines[1];
}

TEST_F(LoggerTest, DisabledOrUnopenableMeansOff) {
  const auto file = m_dir / "off.log";
  coil::Properties off = config("INFO", file.string());
  // Lower case on purpose: the switch has to be understood in any case, just like the level names.
  off.setProperty("logger.enable", "no");
  testing::internal::CaptureStderr();
  Logger::instance().configure(off);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "stderr belongs to the component";
  EXPECT_FALSE(Logger::instance().enabled(LogLevel::Fatal));
  // A disabled logger must not even create its file.
  EXPECT_FALSE(std::filesystem::exists(file));

  // The parent directories do not exist, so opening fails with the "No such file or directory"
  // expected below.
  const std::string unopenable = (m_dir / "no" / "such" / "dir.log").string();
  testing::internal::CaptureStderr();
  // configure() answers one text per output that failed. It neither throws nor prints, so the
  // caller decides where to show them.
  const std::vector<std::string> failures =
      Logger::instance().configure(config("INFO", unopenable));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "stderr belongs to the component";
  // ... but the caller gets the reason, to say it where the person looks.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("'" + unopenable + "' (No such file or directory)"), std::string::npos)
      << failures[0];
  EXPECT_FALSE(Logger::instance().enabled(LogLevel::Fatal));

  // With another output that opens, the failure is reported there.
  const auto good = m_dir / "good.log";
  testing::internal::CaptureStderr();
  // The file name setting is a comma-separated list. The first entry fails and the second opens,
  // so logging stays on and the failure becomes a line in good.log.
  Logger::instance().configure(config("INFO", unopenable + "," + good.string()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  Logger::instance().close();
  std::ifstream in(good);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("cannot open log file '" + unopenable + "'"), std::string::npos) << text;
}

TEST_F(LoggerTest, UnknownLevelFallsBackToInfoAndSaysSo) {
  const auto file = m_dir / "unknown.log";
  // Not a known level name. Info is enabled and Debug is not, which pins the fallback to exactly
  // Info.
  Logger::instance().configure(config("LOUD", file.string()));
  EXPECT_TRUE(Logger::instance().enabled(LogLevel::Info));
  EXPECT_FALSE(Logger::instance().enabled(LogLevel::Debug));
  const std::vector<std::string> lines = linesOf(file);
  // The notice about the unknown name is the only line, as the test itself writes nothing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("LOUD"), std::string::npos) << lines[0];
}
// Uses the limits the logger sets for itself: 10 lines of a kind pass and the other 990 of 1000
// are counted.
TEST_F(LoggerTest, AFloodOfOneMessageIsCutToABurstAndACount) {
  const auto file = m_dir / "flood.log";
  Logger::instance().configure(config("INFO", file.string()));
  for (int i = 0; i < 1000; ++i) {
    RTC_LOG(LogLevel::Warn, "orb", "malformed request");
    // The texts all differ, but the shared key "member call failed" makes them one kind. The
    // summary quotes the first of them, "member call 0 failed".
    RTC_LOG_ALIKE(LogLevel::Warn, "ec", "member call failed", "member call " << i << " failed");
  }
  // Another kind of message still passes while both floods are being held back.
  Logger::instance().write(LogLevel::Info, "manager", "still heard");
  // Closing writes the counts still held back; without it the file would end at "still heard".
  Logger::instance().close();

  const std::vector<std::string> lines = linesOf(file);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARN: orb: malformed request"), 10);
  // Both summaries must be the last two lines, but their order is left open.
  const std::vector<std::string> tail(lines.end() - 2, lines.end());
  EXPECT_NE(std::find(tail.begin(), tail.end(),
                      "WARN: orb: suppressed 990 similar messages: malformed request"),
            tail.end());
  EXPECT_NE(std::find(tail.begin(), tail.end(),
                      "WARN: ec: suppressed 990 similar messages: member call 0 failed"),
            tail.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO: manager: still heard"), lines.end());
  // 10 lines from each flood, the one "still heard" and 2 summaries: 10 + 10 + 1 + 2 = 23.
  EXPECT_EQ(lines.size(), 23u);
}
}  // namespace
