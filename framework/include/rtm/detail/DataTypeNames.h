// SPDX-License-Identifier: Apache-2.0
// The repository ID and short name of a data-port type, taken from its TypeCode.
#pragma once

// The Any inserters of generated types are global functions, found only if declared before
// this template: the basic types come with it, other types' headers go before rtm/InPort.h.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <string>

namespace RTC {
namespace detail {

/// Repository ID ("IDL:RTC/TimedString:1.0") and short name ("TimedString") of a type.
struct DataTypeNames {
  std::string id;
  std::string shortName;
};

/// The names of T, read once from the TypeCode that omniidl -Wba generated for it.
template <class T>
const DataTypeNames& dataTypeNamesOf() {
  static const DataTypeNames names = [] {
    CORBA::Any any;
    any <<= T();  // only the TypeCode is wanted; no ORB is needed for this
    CORBA::TypeCode_var type = any.type();
    return DataTypeNames{type->id(), type->name()};
  }();
  return names;
}

}  // namespace detail
}  // namespace RTC
