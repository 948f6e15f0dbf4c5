// SPDX-License-Identifier: Apache-2.0
// Reading and writing the name/value lists of port and connector profiles.
#include <rtm/detail/NVListUtil.h>

#include <cstring>

namespace RTC {
namespace detail {

namespace {
// Looks up, updates and converts CORBA name/value lists by a linear, case-sensitive search on the
// name. Lookups and setters act on the first match, so later duplicates stay hidden and unchanged,
// while the whole-list functions pass over values that hold no string. Nothing here locks, so a
// list shared between threads needs its caller's mutex.
long indexOf(const SDOPackage::NVList& list, const char* name) {
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    if (std::strcmp(list[i].name.in(), name) == 0) {
      return static_cast<long>(i);
    }
  }
  return -1;
}
}  // namespace

// The result points into list, so it must not be used after the list is resized or destroyed.
const CORBA::Any* findValue(const SDOPackage::NVList& list, const char* name) {
  const long i = indexOf(list, name);
  return i < 0 ? nullptr : &list[static_cast<CORBA::ULong>(i)].value;
}

void setValue(SDOPackage::NVList& list, const char* name, const CORBA::Any& value) {
  const long i = indexOf(list, name);
  if (i >= 0) {
    list[static_cast<CORBA::ULong>(i)].value = value;
    return;
  }
  // The old length is the new entry's index: with three entries, the fourth goes to list[3].
  const CORBA::ULong n = list.length();
  list.length(n + 1);
  list[n].name = name;
  list[n].value = value;
}

void setString(SDOPackage::NVList& list, const char* name, const char* value) {
  CORBA::Any any;
  any <<= value;
  setValue(list, name, any);
}

bool findString(const SDOPackage::NVList& list, const char* name, std::string& value) {
  const CORBA::Any* any = findValue(list, name);
  const char* text = nullptr;
  // A missing name and a non-string value both return false and leave value untouched.
  if (any == nullptr || !(*any >>= text)) {
    return false;
  }
  value = text;
  return true;
}

coil::Properties toProperties(const SDOPackage::NVList& list) {
  coil::Properties props;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const char* text = nullptr;
    if (list[i].value >>= text) {
      props.setProperty(list[i].name.in(), text);
    }
  }
  return props;
}

std::string checkPropertyLimits(const SDOPackage::NVList& list,
                                const coil::PropertyLimits& limits) {
  std::size_t entries = 0;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const char* text = nullptr;
    if (!(list[i].value >>= text)) {
      continue;
    }
    // Only string values count, matching what toProperties keeps; with maxEntries 2, the third
    // string is refused.
    if (++entries > limits.maxEntries) {
      return "more than " + std::to_string(limits.maxEntries) + " properties";
    }
    if (std::string why = coil::checkKey(list[i].name.in(), limits); !why.empty()) {
      return "property " + std::to_string(i) + ": " + why;
    }
  }
  return {};
}

}  // namespace detail
}  // namespace RTC
