// SPDX-License-Identifier: Apache-2.0
// Reading a name/value list (a profile's properties) as the tests compare it: as text.
#pragma once

#include <SDOPackage.hh>

#include <cstring>
#include <string>
#include <vector>

namespace tolvan::test {

/// The value named name in list, or nullptr.
inline const CORBA::Any* findValue(const SDOPackage::NVList& list, const char* name) {
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    if (std::strcmp(list[i].name.in(), name) == 0) {
      return &list[i].value;
    }
  }
  return nullptr;
}

/// The text under name, or "<absent>" / "<not a string>".
inline std::string stringValue(const SDOPackage::NVList& list, const char* name) {
  const CORBA::Any* any = findValue(list, name);
  const char* text = nullptr;
  if (any == nullptr) {
    return "<absent>";
  }
  return (*any >>= text) ? std::string(text) : std::string("<not a string>");
}

/// Names of the entries whose value is not a string, apart from the endpoint reference.
inline std::vector<std::string> nonStringValues(const SDOPackage::NVList& list) {
  std::vector<std::string> names;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const char* text = nullptr;
    if (std::strcmp(list[i].name.in(), "dataport.corba_cdr.inport_ref") != 0 &&
        !(list[i].value >>= text)) {
      names.emplace_back(list[i].name.in());
    }
  }
  return names;
}

}  // namespace tolvan::test
