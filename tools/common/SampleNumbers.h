// SPDX-License-Identifier: Apache-2.0
// Ranges of the integer kinds and the shortest text of floating-point values.
#pragma once

#include "SampleShape.h"

#include <cstdint>
#include <string>

namespace tolvan::tools {

/// Whether kind holds integers in signedNumber (short, long, long long).
bool isSignedKind(SampleKind kind);
/// Whether kind holds integers in number (octet, unsigned ..., and boolean, char, wchar).
bool isUnsignedKind(SampleKind kind);
/// The range of an integer kind.
std::int64_t signedMinimum(SampleKind kind);
std::int64_t signedMaximum(SampleKind kind);
std::uint64_t unsignedMaximum(SampleKind kind);

/// The shortest decimal text that reads back as value (as a float when asFloat), "nan", "inf"
/// or "-inf".
std::string shortestText(double value, bool asFloat);

/// value as the double closest to its shortest float text, so that JSON writes it short.
double floatForJson(double value);

}  // namespace tolvan::tools
