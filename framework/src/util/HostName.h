// SPDX-License-Identifier: Apache-2.0
// The short name of this host, as naming formats and log file names use it (%h).
#pragma once

#include <string>

namespace RTC {
namespace detail {
/// This host's name up to the first '.'; "localhost" when it cannot be had.
std::string shortHostName();
}  // namespace detail
}  // namespace RTC
