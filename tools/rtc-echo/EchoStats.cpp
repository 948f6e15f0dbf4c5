// SPDX-License-Identifier: Apache-2.0
#include "EchoStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tolvan::tools {
namespace {

// Nanoseconds in, text in milliseconds with three decimals out: 1234567 becomes "1.235 ms".
std::string milliseconds(double nanoseconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f ms", nanoseconds / 1e6);
  return text;
}

double secondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// Below 32 the bucket is the magnitude itself, which also keeps 0 away from __builtin_clzll,
// undefined for it. Above, the top bit picks a group of 32 buckets and the next five bits the
// place in it: 1003 has octave 9, 1003 >> 4 is 62, sub is 30, so the bucket is 32 + 4 * 32 + 30 =
// 190.
std::size_t DurationHistogram::bucketOf(std::uint64_t magnitude) {
  if (magnitude < SubBuckets) {
    return static_cast<std::size_t>(magnitude);
  }
  const int octave = 63 - __builtin_clzll(magnitude);  // at least SubBits
  const std::uint64_t sub = (magnitude >> (octave - SubBits)) - SubBuckets;
  return SubBuckets + static_cast<std::size_t>(octave - SubBits) * SubBuckets +
         static_cast<std::size_t>(sub);
}

// Inverse of bucketOf, to within a bucket: 190 gives octave 9 and sub 62, so it covers 992 to 1007
// and the middle is 1000. In octave 5 the width is 1, so the value comes back exactly.
std::uint64_t DurationHistogram::middleOf(std::size_t bucket) {
  if (bucket < SubBuckets) {
    return bucket;
  }
  const std::size_t octave = (bucket - SubBuckets) / SubBuckets + SubBits;
  const std::uint64_t sub = (bucket - SubBuckets) % SubBuckets + SubBuckets;
  const std::uint64_t low = sub << (octave - SubBits);
  const std::uint64_t width = std::uint64_t{1} << (octave - SubBits);
  return low + width / 2;
}

void DurationHistogram::add(std::int64_t nanoseconds) {
  if (nanoseconds >= 0) {
    ++m_positive[bucketOf(static_cast<std::uint64_t>(nanoseconds))];
  } else {
    // Negated as unsigned, since the smallest int64 has no positive counterpart; here it becomes
    // 2^63.
    ++m_negative[bucketOf(0 - static_cast<std::uint64_t>(nanoseconds))];
  }
  // m_count must still be the old count here: at 0 the stored extremes are placeholders, and the
  // first value replaces them.
  m_smallest = m_count == 0 ? nanoseconds : std::min(m_smallest, nanoseconds);
  m_largest = m_count == 0 ? nanoseconds : std::max(m_largest, nanoseconds);
  ++m_count;
}

void DurationHistogram::clear() {
  m_positive.fill(0);
  m_negative.fill(0);
  m_count = 0;
  m_smallest = 0;
  m_largest = 0;
}

std::int64_t DurationHistogram::quantile(double q) const {
  if (m_count == 0) {
    return 0;
  }
  // Rank counts from 1 in ascending order: the median of 5 values is rank 3. With 50 values, 0.99
  // gives rank 50, so p99 is then the exact largest.
  const auto rank = static_cast<std::uint64_t>(
      std::max(1.0, std::ceil(std::clamp(q, 0.0, 1.0) * static_cast<double>(m_count))));
  // The ends are kept exactly; a bucket's middle may also lie beyond what an int64 holds.
  if (rank >= m_count) {
    return m_largest;
  }
  if (rank == 1) {
    return m_smallest;
  }
  constexpr std::uint64_t Largest = std::numeric_limits<std::int64_t>::max();
  std::uint64_t seen = 0;
  std::int64_t value = m_largest;
  bool found = false;
  // High buckets hold the largest magnitudes, so counting down visits negative values in ascending
  // order. seen carries on into the positive loop: for -5, -2 and 3 the median has rank 2 and is
  // found here, at -2.
  for (std::size_t i = Buckets; i-- > 0 && !found;) {  // the most negative first
    seen += m_negative[i];
    if (m_negative[i] != 0 && seen >= rank) {
      const std::uint64_t middle = middleOf(i);
      value = middle > Largest ? m_smallest : -static_cast<std::int64_t>(middle);
      found = true;
    }
  }
  for (std::size_t i = 0; i < Buckets && !found; ++i) {
    seen += m_positive[i];
    if (m_positive[i] != 0 && seen >= rank) {
      const std::uint64_t middle = middleOf(i);
      value = middle > Largest ? m_largest : static_cast<std::int64_t>(middle);
      found = true;
    }
  }
  // A middle can lie outside what was seen: for 1003, 1004 and 1005 the median's bucket gives
  // 1000, which is raised to 1003.
  return std::clamp(value, m_smallest, m_largest);
}

void EchoWindow::add(std::size_t bytes, std::optional<std::chrono::nanoseconds> interval,
                     std::optional<std::int64_t> delayNanoseconds) {
  ++m_samples;
  m_bytes += bytes;
  if (interval) {
    const double ns = static_cast<double>(interval->count());
    m_intervalMin = m_intervals == 0 ? ns : std::min(m_intervalMin, ns);
    m_intervalMax = m_intervals == 0 ? ns : std::max(m_intervalMax, ns);
    ++m_intervals;
    // step is taken from the old mean, the second factor below from the new one, so this order
    // matters. Intervals 10 and 20 give mean 15 and squares 10 * 5 = 50.
    const double step = ns - m_intervalMean;  // Welford: no sum of squares to overflow
    m_intervalMean += step / static_cast<double>(m_intervals);
    m_intervalSquares += step * (ns - m_intervalMean);
  }
  if (delayNanoseconds) {
    m_delays.add(*delayNanoseconds);
  }
}

// Zeroing m_intervals is what makes the next interval set both extremes afresh.
void EchoWindow::clear() {
  m_samples = 0;
  m_bytes = 0;
  m_intervals = 0;
  m_intervalMin = m_intervalMax = m_intervalMean = m_intervalSquares = 0;
  m_delays.clear();
}

std::string EchoWindow::describe(double seconds) const {
  char head[96];
  // Avoids dividing by zero when no time has passed.
  const double span = seconds > 0 ? seconds : 1;
  std::snprintf(head, sizeof head, "%.1f samples/s, %.0f B/s", static_cast<double>(m_samples) / span,
                static_cast<double>(m_bytes) / span);
  std::string text = head;
  if (m_intervals != 0) {
    // Sample deviation, dividing by n - 1; a single interval has none and shows 0.
    const double deviation =
        m_intervals > 1 ? std::sqrt(m_intervalSquares / static_cast<double>(m_intervals - 1)) : 0;
    text += ", interval min " + milliseconds(m_intervalMin) + ", max " +
            milliseconds(m_intervalMax) + ", mean " + milliseconds(m_intervalMean) + ", sd " +
            milliseconds(deviation);
  }
  if (m_delays.count() != 0) {
    text += "; delay tm->arrival (assumes the clocks agree) median " +
            milliseconds(static_cast<double>(m_delays.quantile(0.5))) + ", p99 " +
            milliseconds(static_cast<double>(m_delays.quantile(0.99))) + ", max " +
            milliseconds(static_cast<double>(m_delays.largest()));
  }
  return text;
}

EchoStats::EchoStats(std::chrono::steady_clock::time_point start)
    : m_start(start), m_windowStart(start) {}

void EchoStats::add(std::size_t bytes, std::chrono::steady_clock::time_point arrivedAt,
                    std::optional<std::int64_t> delayNanoseconds) {
  std::optional<std::chrono::nanoseconds> interval;
  // The last arrival is kept here, not in the window, so the first sample after closeWindow still
  // gets its interval across the boundary. Only the run's first sample has none.
  if (m_lastArrival) {
    interval = std::chrono::duration_cast<std::chrono::nanoseconds>(arrivedAt - *m_lastArrival);
  }
  m_lastArrival = arrivedAt;
  m_window.add(bytes, interval, delayNanoseconds);
  m_total.add(bytes, interval, delayNanoseconds);
}

// drops is the running total, so the line shows the difference: 7 at the last close and 10 now is
// "dropped 3". The rates use the time that really passed, so a late close doesn't inflate them.
std::string EchoStats::closeWindow(std::chrono::steady_clock::time_point now,
                                   std::uint64_t drops) {
  char head[48];
  const double seconds = secondsBetween(m_windowStart, now);
  std::snprintf(head, sizeof head, "%.3f s: ", seconds);
  std::string line = head + m_window.describe(seconds) + "; dropped " +
                     std::to_string(drops - m_dropsBefore);
  m_window.clear();
  m_windowStart = now;
  m_dropsBefore = drops;
  return line;
}

// Covers the unfinished window too, since add feeds m_total directly; drops is shown whole.
std::string EchoStats::summary(std::chrono::steady_clock::time_point now,
                               std::uint64_t drops) const {
  char head[80];
  const double seconds = secondsBetween(m_start, now);
  std::snprintf(head, sizeof head, "summary: %llu samples in %.3f s: ",
                static_cast<unsigned long long>(m_total.samples()), seconds);
  return head + m_total.describe(seconds) + "; dropped " + std::to_string(drops);
}

}  // namespace tolvan::tools
