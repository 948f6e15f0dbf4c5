// SPDX-License-Identifier: Apache-2.0
// The runtime's process-wide logger, configured from the logger.* keys, and the RTC_LOG macro.
#pragma once

#include "util/LogRateLimiter.h"
#include "coil/Properties.h"

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace RTC {
namespace detail {
/// Severity, most severe first; a configured level lets through itself and everything above it.
enum class LogLevel { Silent, Fatal, Error, Warn, Info, Debug, Trace, Verbose, Paranoid };

/// Reads a logger.log_level value (SILENT ... PARANOID, any case); nullopt when unknown.
std::optional<LogLevel> parseLogLevel(const std::string& name);

/// The upper-case name written in log lines.
const char* logLevelName(LogLevel level);

/// One logger for the process. Off until configure(); writes lines
/// "<date> <LEVEL>: <module>: <message>" to files (appended) and/or standard output.
/// Never writes to standard error, which belongs to the component: a log file that cannot be
/// opened is reported in the other outputs, if any.
///
/// Repeated messages are bounded so that a flood cannot fill the disk: of messages with the
/// same level, module and text (or similarity key), the first 10 in 10 s are written, then one
/// line "suppressed N similar messages: <first text>" when that window is over (or at close).
class Logger {
public:
  /// The process-wide instance.
  static Logger& instance();

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  /// (Re)opens the outputs from logger.enable, logger.file_name (comma list; %p pid, %h host,
  /// %M manager.name, %% percent; "stdout" is standard output), logger.log_level and
  /// logger.date_format ("NO"/"Disable"/empty: no time stamp). No output opened: logger off.
  /// Returns one line per log file that could not be opened, for the caller to show where the
  /// person will see it (the logger itself only writes them into the outputs that did open).
  std::vector<std::string> configure(const coil::Properties& config);

  /// Changes the level of outputs already open (a logger that is off stays off); false when
  /// nothing is open.
  bool setLevel(LogLevel level);

  /// Whether a message of this level would be written; lock-free.
  bool enabled(LogLevel level) const noexcept;

  /// Writes one line if the level is enabled and the message has not been repeated too often;
  /// callable from any thread. Messages are alike when their similarityKey is equal, or their
  /// text when it is empty (give a key when the text varies, e.g. with a count).
  void write(LogLevel level, std::string_view module, std::string_view message,
             std::string_view similarityKey = {});

  /// Turns the logger off and closes its files.
  void close();

private:
  Logger() = default;
  ~Logger();
  void closeLocked();
  void writeLineLocked(LogLevel level, std::string_view module, std::string_view message);

  std::atomic<int> m_level{static_cast<int>(LogLevel::Silent)};
  // Guards m_files, m_toStdout, m_dateFormat and m_repeats: write() runs on any thread (ORB,
  // EC, main) while configure() and close() replace the outputs.
  std::mutex m_mutex;
  std::vector<std::unique_ptr<std::ofstream>> m_files;
  bool m_toStdout = false;
  std::string m_dateFormat;
  LogRateLimiter m_repeats;
};
}  // namespace detail
}  // namespace RTC

/// Logs streamexpr (an ostream insertion chain) at level for module; the expression is
/// evaluated only when the level is enabled.
#define RTC_LOG(level, module, streamexpr)                                    \
  do {                                                                        \
    ::RTC::detail::Logger& rtcLogLogger_ = ::RTC::detail::Logger::instance(); \
    if (rtcLogLogger_.enabled(level)) {                                       \
      std::ostringstream rtcLogStream_;                                       \
      rtcLogStream_ << streamexpr;                                            \
      rtcLogLogger_.write((level), (module), rtcLogStream_.str());            \
    }                                                                         \
  } while (false)

/// RTC_LOG for a message whose text varies (a count, an address) but which is one kind of
/// event: messages with the same key count as repeats of each other.
#define RTC_LOG_ALIKE(level, module, key, streamexpr)                         \
  do {                                                                        \
    ::RTC::detail::Logger& rtcLogLogger_ = ::RTC::detail::Logger::instance(); \
    if (rtcLogLogger_.enabled(level)) {                                       \
      std::ostringstream rtcLogStream_;                                       \
      rtcLogStream_ << streamexpr;                                            \
      rtcLogLogger_.write((level), (module), rtcLogStream_.str(), (key));     \
    }                                                                         \
  } while (false)
