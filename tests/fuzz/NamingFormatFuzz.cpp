// SPDX-License-Identifier: Apache-2.0
// naming.formats and the profile values it refers to: the first line is the formats, the
// following ones the instance name, type, category, version and vendor, then the host name.
#include "naming/NamingFormat.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {
// Separators a value must not bring into a name path.
bool holdsSeparator(const std::string& text) {
  return text.find_first_of("./\\:") != std::string::npos;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::string formats;
  std::getline(in, formats);
  coil::Properties profile;
  for (const char* key : {"instance_name", "type_name", "category", "version", "vendor"}) {
    std::string value;
    std::getline(in, value);
    profile.setProperty(key, value);
  }
  RTC::detail::NamingInfo info;
  std::getline(in, info.hostName);
  info.managerName = "manager";
  info.pid = 4242;

  for (const std::string& format : RTC::detail::splitNamingFormats(formats)) {
    const std::string expanded = RTC::detail::expandNamingFormat(format, profile, info);
    // A format made of one specifier expands to that value alone, separators replaced.
    if (format == "%n" && holdsSeparator(expanded))
      std::abort();
  }
  return 0;
}
