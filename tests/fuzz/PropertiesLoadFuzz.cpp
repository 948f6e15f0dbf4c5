// SPDX-License-Identifier: Apache-2.0
// An rtc.conf file: read within the default limits, then written and read again, which must
// give the same entries.
#include <coil/Properties.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {
std::vector<std::pair<std::string, std::string>> entriesOf(const coil::Properties& properties) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& name : properties.propertyNames())
    entries.emplace_back(name, properties.getProperty(name));
  return entries;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  coil::Properties loaded;
  try {
    loaded.load(in);
  } catch (const coil::PropertiesLimitError&) {
    // Refused at one entry; what came before stays and must round-trip as well.
  }

  std::ostringstream stored;
  loaded.store(stored);
  std::istringstream again(stored.str());
  coil::Properties reloaded;
  reloaded.load(again);
  if (entriesOf(reloaded) != entriesOf(loaded))
    std::abort();

  const coil::Properties copy(loaded);
  std::ostringstream listing;
  copy.list(listing);
  return 0;
}
