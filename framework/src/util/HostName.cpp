// SPDX-License-Identifier: Apache-2.0
#include "util/HostName.h"

#include <unistd.h>

#include <array>
#include <climits>

namespace RTC {
namespace detail {
// Cuts what gethostname reports at the first dot, so "robot.lab" gives "robot"; a failed call or
// empty result gives "localhost".
std::string shortHostName() {
  // Zero-filled and one octet longer than gethostname may fill, so the text stays terminated.
  std::array<char, HOST_NAME_MAX + 1> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0 || buffer[0] == '\0') {
    return "localhost";
  }
  const std::string name(buffer.data());
  const std::string shortName = name.substr(0, name.find('.'));
  return shortName.empty() ? "localhost" : shortName;
}
}  // namespace detail
}  // namespace RTC
