// SPDX-License-Identifier: Apache-2.0
// Rates of an execution context: which are accepted, the period each gives, and deadlines that
// saturate at the end of the clock instead of wrapping.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace RTC {
namespace detail {

using ExecutionClock = std::chrono::steady_clock;

/// Highest rate accepted (Hz).
constexpr double MaxExecutionRate = 1000000.0;

/// The period of rate, computed in floating point; nothing when the rate is refused: not a
/// number, not above zero, above MaxExecutionRate, or so low that its period does not fit the
/// clock (below about 1.1e-10 Hz).
std::optional<ExecutionClock::duration> periodOfRate(double rate);

/// Whether a context accepts rate (periodOfRate gives it a period).
bool isValidRate(double rate);

/// A rate as written in the configuration (exec_cxt.periodic.rate): a plain number, blanks
/// around it allowed, that isValidRate accepts; nothing otherwise. The one check both the
/// start-up validation and the context use.
std::optional<double> parseExecutionRate(const std::string& text);

/// time + span, or the clock's last time point when that does not fit.
ExecutionClock::time_point saturatingAdd(ExecutionClock::time_point time,
                                         ExecutionClock::duration span);

/// The deadline after deadline: one period later, or the first one not before now when the
/// period overran (missed periods are dropped, not run back to back). Saturates.
ExecutionClock::time_point nextDeadline(ExecutionClock::time_point deadline,
                                        ExecutionClock::duration period,
                                        ExecutionClock::time_point now);

}  // namespace detail
}  // namespace RTC
