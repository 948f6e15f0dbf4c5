// SPDX-License-Identifier: Apache-2.0
#include "SampleNumbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tolvan::tools {

// Describes the limits of the integer kinds and makes short text of floating-point values. Signed
// and unsigned kinds are kept apart because their limits come as different 64-bit types, so a
// caller asks isSignedKind first and then takes the matching limits. The limit functions do not
// check the kind: one they do not list gets the full 64-bit limit. floatForJson builds on
// shortestText.
bool isSignedKind(SampleKind kind) {
  return kind == SampleKind::Short || kind == SampleKind::Long || kind == SampleKind::LongLong;
}

bool isUnsignedKind(SampleKind kind) {
  switch (kind) {
    case SampleKind::Boolean:
    case SampleKind::Octet:
    case SampleKind::Char:
    case SampleKind::WChar:
    case SampleKind::UShort:
    case SampleKind::ULong:
    case SampleKind::ULongLong:
      return true;
    default:
      return false;
  }
}

std::int64_t signedMinimum(SampleKind kind) {
  switch (kind) {
    case SampleKind::Short: return std::numeric_limits<std::int16_t>::min();
    case SampleKind::Long: return std::numeric_limits<std::int32_t>::min();
    default: return std::numeric_limits<std::int64_t>::min();
  }
}

std::int64_t signedMaximum(SampleKind kind) {
  switch (kind) {
    case SampleKind::Short: return std::numeric_limits<std::int16_t>::max();
    case SampleKind::Long: return std::numeric_limits<std::int32_t>::max();
    default: return std::numeric_limits<std::int64_t>::max();
  }
}

std::uint64_t unsignedMaximum(SampleKind kind) {
  switch (kind) {
    case SampleKind::Boolean: return 1;
    case SampleKind::Octet:
    case SampleKind::Char: return 0xff;
    // A wchar is held as a code point, not a UTF-16 unit, so its limit lies above 0xffff.
    case SampleKind::WChar: return 0x10ffff;
    case SampleKind::UShort: return 0xffff;
    case SampleKind::ULong: return 0xffffffffu;
    default: return std::numeric_limits<std::uint64_t>::max();
  }
}

std::string shortestText(double value, bool asFloat) {
  if (std::isnan(value)) {
    return "nan";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-inf" : "inf";
  }
  char buffer[64];
  const std::to_chars_result result =
      asFloat ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value))
              : std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminator, so the end it returns sets the length.
  return std::string(buffer, result.ptr);
}

double floatForJson(double value) {
  if (!std::isfinite(value)) {
    return value;
  }
  // 0.1f widened to double is 0.10000000149011612; its float text "0.1" read back as a double
  // prints as 0.1.
  return std::strtod(shortestText(value, true).c_str(), nullptr);
}

}  // namespace tolvan::tools
