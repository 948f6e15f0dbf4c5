// SPDX-License-Identifier: Apache-2.0
// Per-key windows of repeated log messages.
#include "util/LogRateLimiter.h"

#include <algorithm>

namespace RTC {
namespace detail {

// Decides whether a log message is written or only counted, with one time window per key. Each
// window admits up to burst messages and counts the rest in suppressed; takeSummary turns that
// count into an entry of due when the window is renewed, swept, pushed out by a new key or
// drained. The caller passes in the time and must handle due even when the answer is false.
bool LogRateLimiter::admit(int level, std::string_view module, std::string_view key,
                           std::string_view message, Clock::time_point now,
                           std::vector<Suppressed>& due) {
  // Windows end unseen when their messages stop; a periodic look hands out their counts.
  if (now - m_lastSweep >= m_limits.window / 10) {
    sweep(now, due);
    m_lastSweep = now;
  }
  std::string fullKey;
  fullKey.reserve(module.size() + key.size() + message.size() + 2);
  // Level and module are part of the key, so the same text from another module has its own window.
  // The level character and the newline are the 2 extra bytes reserved.
  fullKey.push_back(static_cast<char>('0' + level));
  fullKey.append(module).push_back('\n');
  fullKey.append(key.empty() ? message : key);

  auto it = m_entries.find(fullKey);
  if (it == m_entries.end()) {
    // At least one entry is allowed, even if maxKeys is 0. Making room first keeps the table
    // within its limit.
    if (m_entries.size() >= std::max<std::size_t>(m_limits.maxKeys, 1)) {
      forgetOldest(due);
    }
    it = m_entries.emplace(std::move(fullKey), Entry{}).first;
    it->second.level = level;
    it->second.module.assign(module);
    it->second.windowStart = now;
    it->second.example.assign(message);
  } else if (now - it->second.windowStart >= m_limits.window) {
    // Must run before the example is replaced, since the summary quotes the message of the window
    // that ended.
    takeSummary(it, due);
    it->second.windowStart = now;
    it->second.written = 0;
    it->second.example.assign(message);
  }
  Entry& entry = it->second;
  // With a burst of 3, messages 1 to 3 are admitted and the fourth makes suppressed 1.
  if (entry.written < m_limits.burst) {
    ++entry.written;
    return true;
  }
  ++entry.suppressed;
  return false;
}

std::vector<LogRateLimiter::Suppressed> LogRateLimiter::drain() {
  std::vector<Suppressed> due;
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    takeSummary(it, due);
  }
  m_entries.clear();
  return due;
}

void LogRateLimiter::sweep(Clock::time_point now, std::vector<Suppressed>& due) {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (now - it->second.windowStart >= m_limits.window) {
      takeSummary(it, due);
      // erase returns the next iterator; the erased one must not be advanced.
      it = m_entries.erase(it);
    } else {
      ++it;
    }
  }
}

// Oldest means the earliest window start, not the least recently used key.
void LogRateLimiter::forgetOldest(std::vector<Suppressed>& due) {
  const auto oldest = std::min_element(
      m_entries.begin(), m_entries.end(),
      [](const auto& a, const auto& b) { return a.second.windowStart < b.second.windowStart; });
  if (oldest != m_entries.end()) {
    takeSummary(oldest, due);
    m_entries.erase(oldest);
  }
}

void LogRateLimiter::takeSummary(Table::iterator it, std::vector<Suppressed>& due) {
  Entry& entry = it->second;
  // Windows that held nothing back give no summary.
  if (entry.suppressed == 0) {
    return;
  }
  due.push_back(Suppressed{entry.level, entry.module, entry.example, entry.suppressed});
  entry.suppressed = 0;
}

}  // namespace detail
}  // namespace RTC
