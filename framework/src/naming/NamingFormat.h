// SPDX-License-Identifier: Apache-2.0
// Expansion of naming.formats patterns (%n, %h, ...) into name-service paths.
#pragma once

#include "coil/Properties.h"

#include <string>
#include <vector>

namespace RTC {
namespace detail {
/// Facts about the process that naming formats may refer to.
struct NamingInfo {
  std::string hostName;     ///< short host name, without domain
  std::string managerName;  ///< manager.name
  long pid = 0;             ///< process id
};

/// Expands %n %t %m %v %V %c %h %M %p and %% in format. Each expanded value has '.', '/',
/// '\\' and ':' replaced by '_', so it cannot add name levels or kinds. Unknown specifiers
/// are kept as written.
std::string expandNamingFormat(const std::string& format, const coil::Properties& profile,
                               const NamingInfo& info);

/// The comma-separated formats of naming.formats, trimmed, empty entries dropped.
std::vector<std::string> splitNamingFormats(const std::string& formats);
}  // namespace detail
}  // namespace RTC
