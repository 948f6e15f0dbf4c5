// SPDX-License-Identifier: Apache-2.0
// Bounds how often one repeated log message is written: the first few, then a count.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace RTC {
namespace detail {

/// Decides, per message key, whether a log line is written. Within one window of a key, the
/// first `burst` messages pass and the rest are counted; when the window is over, the count
/// comes back as a summary. Not thread-safe: the logger calls it under its own lock.
///
/// Keys are remembered for at most `maxKeys` at a time, so a flood of distinct messages costs
/// bounded memory (the oldest key is forgotten first, its summary handed out).
class LogRateLimiter {
public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t burst = 10;  ///< messages of one key written per window
    Clock::duration window = std::chrono::seconds(10);
    std::size_t maxKeys = 256;  ///< keys remembered at a time
  };

  /// Messages of one kind that were not written, for a summary line.
  struct Suppressed {
    int level = 0;          ///< as given to admit()
    std::string module;     ///< as given to admit()
    std::string example;    ///< the first message of the window
    std::size_t count = 0;  ///< how many were not written
  };

  LogRateLimiter() = default;
  explicit LogRateLimiter(const Limits& limits) : m_limits(limits) {}

  /// Whether a message of this level and module may be written now; messages are alike when
  /// their keys are equal (the text itself when key is empty). Summaries that have become due
  /// (windows that ended with messages held back) are appended to due; the caller writes them
  /// before this message.
  bool admit(int level, std::string_view module, std::string_view key, std::string_view message,
             Clock::time_point now, std::vector<Suppressed>& due);

  /// Every count still held, for the end of the log; forgets all keys.
  std::vector<Suppressed> drain();

private:
  struct Entry {
    Clock::time_point windowStart;
    std::size_t written = 0;
    std::size_t suppressed = 0;
    int level = 0;
    std::string module;
    std::string example;
  };
  using Table = std::unordered_map<std::string, Entry>;

  void sweep(Clock::time_point now, std::vector<Suppressed>& due);
  void forgetOldest(std::vector<Suppressed>& due);
  static void takeSummary(Table::iterator it, std::vector<Suppressed>& due);

  Limits m_limits;
  Table m_entries;
  Clock::time_point m_lastSweep{};
};

}  // namespace detail
}  // namespace RTC
