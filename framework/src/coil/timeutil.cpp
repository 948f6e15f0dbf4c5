// SPDX-License-Identifier: Apache-2.0
// Saturating conversion of seconds to milliseconds.
#include "coil/timeutil.h"

#include <cmath>

namespace coil {

std::chrono::milliseconds saturatedMilliseconds(double seconds, std::chrono::milliseconds max) {
  if (!(seconds > 0.0) || max.count() <= 0) {
    return std::chrono::milliseconds(0);
  }
  const double millis = seconds * 1000.0;
  // The comparison is made in double: max.count() may not be exact there, but anything that
  // reaches it rounds to max or beyond, and llround below only sees values it can represent.
  if (millis >= static_cast<double>(max.count())) {
    return max;
  }
  return std::chrono::milliseconds(std::llround(millis));
}

}  // namespace coil
