// SPDX-License-Identifier: Apache-2.0
// Seconds given as text-parsed doubles turned into durations the clock and the ORB can hold.
#pragma once

#include <chrono>

namespace coil {
/// seconds as whole milliseconds, rounded to the nearest; NaN and values at or below zero give
/// zero, and values above max (+infinity included) give max, so no conversion overflows.
std::chrono::milliseconds saturatedMilliseconds(double seconds, std::chrono::milliseconds max);
}  // namespace coil
