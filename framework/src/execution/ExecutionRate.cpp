// SPDX-License-Identifier: Apache-2.0
// Rates of an execution context and their deadline arithmetic.
#include "execution/ExecutionRate.h"

#include "util/PeriodPath.h"

#include <coil/stringutil.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace RTC {
namespace detail {

namespace {

using Duration = ExecutionClock::duration;
using Rep = Duration::rep;

constexpr double TicksPerSecond =
    static_cast<double>(Duration::period::den) / static_cast<double>(Duration::period::num);

}  // namespace

std::optional<Duration> periodOfRate(double rate) {
  // NaN fails every comparison, so it is refused here too.
  if (!(rate > 0.0 && rate <= MaxExecutionRate)) {
    return std::nullopt;
  }
  const double ticks = TicksPerSecond / rate;
  // The largest Rep rounds up to 2^63 as a double, so "below" keeps the conversion defined.
  if (!(ticks < static_cast<double>(std::numeric_limits<Rep>::max()))) {
    return std::nullopt;
  }
  const auto rounded = static_cast<Rep>(std::llround(ticks));
  if (rounded < 1) {
    return std::nullopt;
  }
  return Duration(rounded);
}

bool isValidRate(double rate) {
  return periodOfRate(rate).has_value();
}

std::optional<double> parseExecutionRate(const std::string& text) {
  const std::string trimmed = coil::trim(text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double value = std::strtod(trimmed.c_str(), &end);
  if (end == nullptr || *end != '\0' || !isValidRate(value)) {
    return std::nullopt;
  }
  return value;
}

ExecutionClock::time_point saturatingAdd(ExecutionClock::time_point time, Duration span) {
  const Rep base = time.time_since_epoch().count();
  const Rep step = span.count();
  Rep sum = 0;
  if (__builtin_add_overflow(base, step, &sum)) {
    return step > 0 ? ExecutionClock::time_point::max() : ExecutionClock::time_point::min();
  }
  return ExecutionClock::time_point(Duration(sum));
}

TOLVAN_PERIOD_PATH
ExecutionClock::time_point nextDeadline(ExecutionClock::time_point deadline, Duration period,
                                        ExecutionClock::time_point now) {
  // From the last deadline, not from now, so that periods do not drift.
  const ExecutionClock::time_point next = saturatingAdd(deadline, period);
  if (next >= now) {
    return next;
  }
  // Overrun: the first deadline on the period's grid that is not yet past.
  const Duration behind = now - next;
  const Duration intoPeriod = behind % period;
  const ExecutionClock::time_point onGrid = saturatingAdd(next, behind);
  return intoPeriod == Duration::zero() ? onGrid : saturatingAdd(onGrid, period - intoPeriod);
}

}  // namespace detail
}  // namespace RTC
