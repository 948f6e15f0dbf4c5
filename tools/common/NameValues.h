// SPDX-License-Identifier: Apache-2.0
// Reading and writing the string-valued NVLists of profiles, as the tools show and send them.
#pragma once

#include <rtm/idl/SDOPackageSkel.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvan::tools {

/// One NameValue as text.
struct NameValueText {
  std::string name;
  std::string value;  ///< the string; for other values a description such as "<object reference>"
  bool isString = true;  ///< whether the Any held a string
};

/// Every entry of list, in order.
std::vector<NameValueText> readNameValues(const SDOPackage::NVList& list);
/// The string under name, if the list has one.
std::optional<std::string> findString(const SDOPackage::NVList& list, const std::string& name);
/// Whether a connector property only carries an endpoint reference, which peers hide too.
bool isEndpointProperty(const std::string& name);

}  // namespace tolvan::tools
