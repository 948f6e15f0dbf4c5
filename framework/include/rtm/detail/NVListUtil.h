// SPDX-License-Identifier: Apache-2.0
// Reading and writing the name/value lists of port and connector profiles.
#pragma once

#include <coil/Properties.h>
#include <rtm/idl/SDOPackageSkel.h>

#include <string>

namespace RTC {
namespace detail {

/// The value under name, or nullptr; the first entry wins when a name repeats.
const CORBA::Any* findValue(const SDOPackage::NVList& list, const char* name);
/// Sets name to value, replacing an entry of that name or appending one.
void setValue(SDOPackage::NVList& list, const char* name, const CORBA::Any& value);
/// Sets name to a string Any (the form peers read for every value but object references).
void setString(SDOPackage::NVList& list, const char* name, const char* value);
/// True and the text when name holds a string Any.
bool findString(const SDOPackage::NVList& list, const char* name, std::string& value);
/// The string-valued entries as a property tree; entries of other types are left out.
coil::Properties toProperties(const SDOPackage::NVList& list);
/// Why the string-valued entries would not fit a property tree within limits (a name too long
/// or too deep, or more than limits.maxEntries of them); empty when they fit.
std::string checkPropertyLimits(const SDOPackage::NVList& list,
                                const coil::PropertyLimits& limits = coil::PropertyLimits());

}  // namespace detail
}  // namespace RTC
