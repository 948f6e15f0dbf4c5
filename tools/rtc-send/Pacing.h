// SPDX-License-Identifier: Apache-2.0
// --rate: when the next sample may go.
#pragma once

#include "SignalWatch.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace tolvan::tools {

/// Spaces samples 1/rate apart, from the later of the planned and the actual start of each, so
/// that a stall brings no burst after it. Without a rate, nothing waits.
class Pacing {
public:
  explicit Pacing(std::optional<double> rate) : m_rate(rate) {}

  /// Waits until the next sample may go; true when a signal cut the wait short.
  bool wait(SignalWatch& signals) {
    if (!m_rate) {
      return false;  // unpaced: no clock to read
    }
    m_start = std::chrono::steady_clock::now();
    return m_next > m_start && signals.waitUntil(m_next);
  }
  /// The sample that wait() let go has gone.
  void sent() {
    if (m_rate) {
      const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(1.0 / *m_rate));
      m_next = std::max(m_next, m_start) + period;
    }
  }

private:
  std::optional<double> m_rate;
  std::chrono::steady_clock::time_point m_start{};
  std::chrono::steady_clock::time_point m_next{};
};

}  // namespace tolvan::tools
