// SPDX-License-Identifier: Apache-2.0
// What one input connection received, counted as it goes, for the summary its port logs at the
// component's stop.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RTC {
namespace detail {

/// Why a put stored nothing.
enum class Refusal : std::size_t {
  Full,       ///< BUFFER_FULL: the buffer, or the port's byte budget, had no room
  Timeout,    ///< BUFFER_TIMEOUT: no room within the write time-out
  Malformed,  ///< PORT_ERROR: the octets were not one sample of the type
  Closed,     ///< PORT_ERROR: the connection or the port was closed
};
constexpr std::size_t RefusalKinds = 4;

/// The counts of one connection. The ORB threads that put and the reader update them without a
/// lock (each is one atomic operation or a short compare-and-swap); a summary reads them while
/// they may still move.
class ConnectionStats {
public:
  using Clock = std::chrono::steady_clock;

  ConnectionStats();

  /// A put stored its sample, at now.
  void accepted(Clock::time_point now = Clock::now()) noexcept {
    const std::int64_t at = (now - m_origin).count() + 1;  // 0 stays "none yet"
    m_accepted.fetch_add(1, std::memory_order_relaxed);
    // A plain load first: once set, the first arrival costs no locked instruction a put.
    if (m_first.load(std::memory_order_relaxed) == 0) {
      std::int64_t none = 0;
      m_first.compare_exchange_strong(none, at, std::memory_order_relaxed);
    }
    const std::int64_t previous = m_last.exchange(at, std::memory_order_relaxed);
    if (previous != 0) {
      const std::int64_t gap = at - previous;
      std::int64_t largest = m_largestGap.load(std::memory_order_relaxed);
      while (gap > largest &&
             !m_largestGap.compare_exchange_weak(largest, gap, std::memory_order_relaxed)) {
      }
    }
  }
  /// A put stored nothing, for why.
  void refused(Refusal why) noexcept {
    m_refused[static_cast<std::size_t>(why)].fetch_add(1, std::memory_order_relaxed);
  }
  /// The reader took a sample.
  void read() noexcept { m_read.fetch_add(1, std::memory_order_relaxed); }

  /// The counts as of now.
  struct Snapshot {
    std::uint64_t accepted = 0;
    std::uint64_t read = 0;
    std::array<std::uint64_t, RefusalKinds> refused{};
    /// Wall-clock times of the first and last accepted sample (when accepted > 0).
    std::chrono::system_clock::time_point first{};
    std::chrono::system_clock::time_point last{};
    /// The longest time between two accepted samples (zero with fewer than two).
    std::chrono::nanoseconds largestGap{0};

    std::uint64_t refusedTotal() const;
    /// Adds other's counts (times and gaps are not added: a sum of connections has none).
    void add(const Snapshot& other);
  };
  Snapshot snapshot() const;

private:
  // Times are nanoseconds after m_origin, plus one.
  const Clock::time_point m_origin;
  const std::chrono::system_clock::time_point m_wallOrigin;
  // What the puts write, on lines of their own: the reader's count, beside them, would move
  // their line to the reader's processor and back for every sample.
  alignas(64) std::atomic<std::uint64_t> m_accepted{0};
  std::array<std::atomic<std::uint64_t>, RefusalKinds> m_refused{};
  std::atomic<std::int64_t> m_first{0};
  std::atomic<std::int64_t> m_last{0};
  std::atomic<std::int64_t> m_largestGap{0};
  alignas(64) std::atomic<std::uint64_t> m_read{0};  // the reader's alone
};

/// The counts of every connection an input port has had, in a bounded size: each live
/// connection's own, and of those that have gone the MaxKeptGone with the most samples, the
/// others folded into one sum.
class ConnectionStatsTable {
public:
  /// Connections gone that keep counts of their own.
  static constexpr std::size_t MaxKeptGone = 64;
  /// Connections the summary names one by one.
  static constexpr std::size_t MaxShown = 10;

  /// New counts for the connection id (ORB thread, in notify_connect).
  std::shared_ptr<ConnectionStats> open(const std::string& id);
  /// The connection id has gone (disconnected or retired); its counts stay.
  void close(const std::string& id);
  /// The connection id was never made (its connect failed): its counts go.
  void discard(const std::string& id);

  /// The summary's lines, each prefixed with portName: the connections with the most accepted
  /// samples (at most MaxShown, most first), then one line for the rest, if any, and one for
  /// all of them. Empty when the port never had a connection.
  std::vector<std::string> summary(const std::string& portName) const;

private:
  struct Entry {
    std::string id;
    std::shared_ptr<ConnectionStats> stats;
    bool live = true;
  };
  void foldExcessGone();

  // Guards m_entries, m_folded and m_foldedCount: ORB threads open and close connections while
  // the stop reads the summary.
  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;  // in the order they connected
  ConnectionStats::Snapshot m_folded;
  std::size_t m_foldedCount = 0;
};

}  // namespace detail
}  // namespace RTC
