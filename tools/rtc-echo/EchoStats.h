// SPDX-License-Identifier: Apache-2.0
// rtc-echo --stats: rates, intervals and delays per window and for the whole run, in bounded memory.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvan::tools {

/// Durations in nanoseconds, positive or negative, counted in fixed buckets: exact below 32 ns,
/// then 32 buckets per power of two (within about 3 %), so memory stays the same however
/// many values it sees. The largest and smallest are kept exactly.
class DurationHistogram {
public:
  void add(std::int64_t nanoseconds);
  void clear();
  std::uint64_t count() const { return m_count; }
  /// The value at quantile q (0 to 1) as the middle of its bucket, clamped to the exact
  /// smallest and largest (which the first and the last rank are); 0 when empty.
  std::int64_t quantile(double q) const;
  std::int64_t largest() const { return m_largest; }

private:
  static constexpr int SubBuckets = 32;
  static constexpr int SubBits = 5;
  static constexpr std::size_t Buckets = SubBuckets + (64 - SubBits) * SubBuckets;
  static std::size_t bucketOf(std::uint64_t magnitude);
  static std::uint64_t middleOf(std::size_t bucket);

  std::array<std::uint64_t, Buckets> m_positive{};  // 0 and above
  std::array<std::uint64_t, Buckets> m_negative{};  // below 0, by magnitude
  std::uint64_t m_count = 0;
  std::int64_t m_smallest = 0;
  std::int64_t m_largest = 0;
};

/// What one stretch of time saw.
class EchoWindow {
public:
  /// One sample of bytes octets that arrived at arrivedAt; delay is its arrival minus its tm
  /// (none for a type without one). interval is the time since the sample before, if any.
  void add(std::size_t bytes, std::optional<std::chrono::nanoseconds> interval,
           std::optional<std::int64_t> delayNanoseconds);
  void clear();
  std::uint64_t samples() const { return m_samples; }
  /// "N samples/s, N B/s, interval min .. ms, max .. ms, mean .. ms, sd .. ms; delay tm->arrival
  /// (assumes the clocks agree) median .. ms, p99 .. ms, max .. ms" over seconds.
  std::string describe(double seconds) const;

private:
  std::uint64_t m_samples = 0;
  std::uint64_t m_bytes = 0;
  // Intervals, in nanoseconds: count, extremes, and the running mean and squared deviations.
  std::uint64_t m_intervals = 0;
  double m_intervalMin = 0;
  double m_intervalMax = 0;
  double m_intervalMean = 0;
  double m_intervalSquares = 0;
  DurationHistogram m_delays;
};

/// The windows of --stats and the run's summary.
class EchoStats {
public:
  explicit EchoStats(std::chrono::steady_clock::time_point start);
  void add(std::size_t bytes, std::chrono::steady_clock::time_point arrivedAt,
           std::optional<std::int64_t> delayNanoseconds);
  /// The line for the window that ends at now, which starts the next one.
  std::string closeWindow(std::chrono::steady_clock::time_point now, std::uint64_t drops);
  /// The line for the whole run up to now.
  std::string summary(std::chrono::steady_clock::time_point now, std::uint64_t drops) const;
  /// When the current window began.
  std::chrono::steady_clock::time_point windowStart() const { return m_windowStart; }

private:
  const std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_windowStart;
  std::optional<std::chrono::steady_clock::time_point> m_lastArrival;
  std::uint64_t m_dropsBefore = 0;  // drops counted when the window began
  EchoWindow m_window;
  EchoWindow m_total;
};

}  // namespace tolvan::tools
