// SPDX-License-Identifier: Apache-2.0
// A peer's connector properties, one "name=value" a line, read as an input port reads them:
// the bounds, the connection type and the buffer settings.
#include "port/DataPortSettings.h"
#include <rtm/detail/NVListUtil.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Any values need the ORB's type codes; no endpoint is opened.
  int argc = 0;
  static CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  SDOPackage::NVList list;
  list.length(static_cast<CORBA::ULong>(lines.size()));
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const std::string& line = lines[i];
    const auto equals = line.find('=');
    list[i].name = line.substr(0, equals).c_str();
    list[i].value <<= (equals == std::string::npos ? "" : line.substr(equals + 1).c_str());
  }
  if (!RTC::detail::checkPropertyLimits(list).empty())
    return 0;

  const coil::Properties properties = RTC::detail::toProperties(list);
  const coil::Properties& dataport = RTC::detail::dataportNode(properties);
  if (!RTC::detail::checkConnectionType(dataport, "IDL:RTC/TimedString:1.0", "TimedString").empty())
    return 0;
  RTC::detail::SinkSettings settings;
  std::string reason;
  const bool accepted = RTC::detail::readSinkSettings(dataport, settings, reason);
  // Either usable settings or a reason, never both nor neither.
  if (accepted != reason.empty() || (accepted && settings.bufferLength == 0))
    std::abort();
  return 0;
}
