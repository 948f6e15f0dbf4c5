// SPDX-License-Identifier: Apache-2.0
// The runtime's process-wide logger.
#include "util/Logger.h"

#include "util/HostName.h"
#include "coil/stringutil.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>

namespace RTC {
namespace detail {
namespace {
// Formats log lines and sends them to the open files and standard output under one mutex.
// configure() closes the old outputs, opens the new ones and only then raises the level, which
// write() tests before it takes the lock. Each message passes through the rate limiter, whose due
// summaries are written ahead of it. Closing drains the remaining counts while the outputs are
// still open. The name table is indexed by LogLevel, so both must keep the same order.
constexpr std::array<const char*, 9> LevelNames = {"SILENT", "FATAL", "ERROR",   "WARN",    "INFO",
                                                   "DEBUG",  "TRACE", "VERBOSE", "PARANOID"};

std::string expandFileName(const std::string& pattern, const coil::Properties& config) {
  std::string out;
  for (std::string::size_type i = 0; i < pattern.size(); ++i) {
    // A lone '%' at the end of the pattern is kept as text. With process id 42, "rtc%p.log"
    // becomes "rtc42.log", while an unknown "%x" stays "%x".
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out.push_back(pattern[i]);
      continue;
    }
    const char specifier = pattern[++i];
    switch (specifier) {
      case 'p': out += std::to_string(::getpid()); break;
      case 'h': out += shortHostName(); break;
      case 'M': out += config.getProperty("manager.name"); break;
      case '%': out.push_back('%'); break;
      default:
        out.push_back('%');
        out.push_back(specifier);
        break;
    }
  }
  return out;
}

std::string timeStamp(const std::string& format) {
  if (format.empty()) {
    return {};
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::array<char, 256> buffer{};
  // strftime returns 0 when the result does not fit, which gives an empty stamp rather than a cut
  // one.
  const auto length = std::strftime(buffer.data(), buffer.size(), format.c_str(), &local);
  return std::string(buffer.data(), length);
}

std::string suppressedSummary(std::size_t count, const std::string& example) {
  return "suppressed " + std::to_string(count) + " similar message" + (count == 1 ? "" : "s") +
         ": " + example;
}
}  // namespace

std::optional<LogLevel> parseLogLevel(const std::string& name) {
  const std::string wanted = coil::normalize(name);
  for (std::size_t i = 0; i < LevelNames.size(); ++i) {
    if (coil::normalize(LevelNames[i]) == wanted) {
      return static_cast<LogLevel>(i);
    }
  }
  return std::nullopt;
}

const char* logLevelName(LogLevel level) {
  // A negative value turns into a huge index here and so ends as "UNKNOWN" too.
  const auto index = static_cast<std::size_t>(level);
  return index < LevelNames.size() ? LevelNames[index] : "UNKNOWN";
}

Logger& Logger::instance() {
  static Logger logger;
  return logger;
}

Logger::~Logger() {
  close();
}

std::vector<std::string> Logger::configure(const coil::Properties& config) {
  const std::string levelText = config.getProperty("logger.log_level");
  const std::optional<LogLevel> parsed = parseLogLevel(levelText);
  const LogLevel level = parsed.value_or(LogLevel::Info);
  std::vector<std::string> failures;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts held for the old outputs are written there first; an early return below then leaves
    // the logger off.
    closeLocked();
    if (!coil::toBool(config.getProperty("logger.enable"), true) || level == LogLevel::Silent) {
      return {};
    }

    const std::string dateFormat = config.getProperty("logger.date_format");
    const std::string normalized = coil::normalize(dateFormat);
    m_dateFormat = (normalized == "no" || normalized == "disable") ? std::string() : dateFormat;

    for (const auto& pattern : coil::split(config.getProperty("logger.file_name"), ",", true)) {
      if (coil::normalize(pattern) == "stdout") {
        m_toStdout = true;
        continue;
      }
      const std::string fileName = expandFileName(pattern, config);
      // Cleared so that an errno left by an earlier call is not reported as the reason for this
      // failure.
      errno = 0;
      // Unbuffered: each line is flushed as it is written, so a buffer would only hold memory.
      auto file = std::make_unique<std::ofstream>();
      // Must come before open(): libstdc++ ignores the request once the file is open.
      file->rdbuf()->pubsetbuf(nullptr, 0);
      file->open(fileName, std::ios::out | std::ios::app);
      if (*file) {
        m_files.push_back(std::move(file));
      } else {
        failures.push_back("cannot open log file '" + fileName + "' (" +
                           (errno != 0 ? std::strerror(errno) : "reason unknown") +
                           "); not logging there");
      }
    }
    // Without an output the level stays Silent, so enabled() turns callers away before they build
    // a message.
    if (m_toStdout || !m_files.empty()) {
      m_level.store(static_cast<int>(level), std::memory_order_relaxed);
    }
  }

  // Standard error is the component's console: a file that cannot be opened is reported in
  // the outputs that did open, if any, and handed back to the caller.
  for (const auto& failure : failures) {
    // Runs after the lock is released, because write() takes the same non-recursive mutex. At
    // level FATAL these lines are filtered out and only the returned list carries them.
    write(LogLevel::Error, "logger", failure);
  }
  if (!parsed && !coil::trim(levelText).empty()) {
    write(LogLevel::Warn, "logger", "unknown logger.log_level '" + levelText + "'; using INFO");
  }
  return failures;
}

bool Logger::setLevel(LogLevel level) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Tests the outputs, not the level, so a logger set to Silent here can be raised again later.
  if (!m_toStdout && m_files.empty()) {
    return false;
  }
  m_level.store(static_cast<int>(level), std::memory_order_relaxed);
  return true;
}

bool Logger::enabled(LogLevel level) const noexcept {
  // Silent is 0 and would pass the comparison at every level, so it is excluded first. At Info
  // (4), Warn (3) passes and Debug (5) does not.
  return level != LogLevel::Silent &&
         static_cast<int>(level) <= m_level.load(std::memory_order_relaxed);
}

void Logger::write(LogLevel level, std::string_view module, std::string_view message,
                   std::string_view similarityKey) {
  if (!enabled(level)) {
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<LogRateLimiter::Suppressed> due;
  const bool admitted = m_repeats.admit(static_cast<int>(level), module, similarityKey, message,
                                        LogRateLimiter::Clock::now(), due);
  // Summaries are written even when the current message is itself held back.
  for (const auto& held : due) {
    writeLineLocked(static_cast<LogLevel>(held.level), held.module,
                    suppressedSummary(held.count, held.example));
  }
  if (admitted) {
    writeLineLocked(level, module, message);
  }
}

void Logger::writeLineLocked(LogLevel level, std::string_view module, std::string_view message) {
  std::string line = timeStamp(m_dateFormat);
  if (!line.empty()) {
    line.push_back(' ');
  }
  line.append(logLevelName(level)).append(": ");
  line.append(module).append(": ").append(message).push_back('\n');
  // Flushed per line, so the log survives a crash that follows it.
  for (const auto& file : m_files) {
    *file << line << std::flush;
  }
  if (m_toStdout) {
    std::cout << line << std::flush;
  }
}

void Logger::close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  closeLocked();
}

void Logger::closeLocked() {
  // What was held back is told before the outputs go.
  for (const auto& held : m_repeats.drain()) {
    // Bypasses enabled(), so summaries come out whatever the current level; this must precede
    // clearing the files and date format.
    writeLineLocked(static_cast<LogLevel>(held.level), held.module,
                    suppressedSummary(held.count, held.example));
  }
  m_level.store(static_cast<int>(LogLevel::Silent), std::memory_order_relaxed);
  m_files.clear();
  m_toStdout = false;
  m_dateFormat.clear();
}
}  // namespace detail
}  // namespace RTC
