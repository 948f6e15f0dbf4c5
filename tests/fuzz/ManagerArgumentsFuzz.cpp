// SPDX-License-Identifier: Apache-2.0
// The manager's command line: NUL-separated arguments parsed as the program's argv, and the
// -o/-p settings applied as the configuration loader applies them.
#include "manager/ManagerConfig.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"TolvanComp"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& arg : args)
    argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  const RTC::detail::ManagerArguments parsed =
      RTC::detail::parseManagerArguments(static_cast<int>(args.size()), argv.data());
  if (parsed.error)
    return 0;
  coil::Properties config;
  for (const auto& [key, value] : parsed.overrides) {
    // Whatever the parser let through must fit the bounds a file is held to.
    if (!coil::checkKey(key).empty())
      std::abort();
    config.setProperty(key, value);
  }
  return 0;
}
