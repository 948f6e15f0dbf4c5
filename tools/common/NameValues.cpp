// SPDX-License-Identifier: Apache-2.0
// Reading and writing the string-valued NVLists of profiles, as the tools show and send them.
#include "NameValues.h"

#include <rtm/detail/NVListUtil.h>

namespace tolvan::tools {

namespace {

// Turns NVLists into plain strings: readNameValues() converts a whole list through toText(),
// findString() fetches one entry through the runtime's helper, and isEndpointProperty() judges a
// property by its name alone.
constexpr const char* EndpointPrefix = "dataport.corba_cdr.";

bool endsWith(const std::string& text, const std::string& suffix) {
  // The size test must come first, or the unsigned subtraction would wrap for a short text.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

NameValueText toText(const SDOPackage::NameValue& entry) {
  NameValueText text;
  text.name = entry.name.in();
  const char* value = nullptr;
  // The Any keeps ownership of the extracted characters, so they are copied into text and not
  // freed.
  if (entry.value >>= value) {
    text.value = value != nullptr ? value : "";
    return text;
  }
  text.isString = false;
  CORBA::TypeCode_var type = entry.value.type();
  const CORBA::TCKind kind = type->kind();
  text.value = kind == CORBA::tk_objref ? "<object reference>" : "<not a string>";
  return text;
}

}  // namespace

std::vector<NameValueText> readNameValues(const SDOPackage::NVList& list) {
  std::vector<NameValueText> result;
  result.reserve(list.length());
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    result.push_back(toText(list[i]));
  }
  return result;
}

std::optional<std::string> findString(const SDOPackage::NVList& list, const std::string& name) {
  std::string value;
  if (!RTC::detail::findString(list, name.c_str(), value)) {
    return std::nullopt;
  }
  return value;
}

bool isEndpointProperty(const std::string& name) {
  // Both ends must match: "dataport.corba_cdr.x_ior" does, "dataport.corba_cdr.x" does not.
  return name.rfind(EndpointPrefix, 0) == 0 && (endsWith(name, "_ior") || endsWith(name, "_ref"));
}

}  // namespace tolvan::tools
