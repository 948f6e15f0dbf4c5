// SPDX-License-Identifier: Apache-2.0
// The repository ID and short name of a data-port type: written out for the basic types, taken
// from its TypeCode for any other.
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

// The basic types' names are written out: taken from a TypeCode, they would link the TypeCodes
// of every basic type, which each process builds on its heap at start-up (some 24 KiB) whether
// or not it uses them. A test checks each against its TypeCode.
#define TOLVAN_BASIC_DATA_TYPE_NAMES(type)                                         \
  template <>                                                                    \
  inline const DataTypeNames& dataTypeNamesOf<RTC::type>() {                     \
    static const DataTypeNames names{"IDL:RTC/" #type ":1.0", #type};            \
    return names;                                                                \
  }
TOLVAN_BASIC_DATA_TYPE_NAMES(Time)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedState)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedShort)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedLong)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedUShort)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedULong)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedFloat)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedDouble)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedChar)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedWChar)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedBoolean)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedOctet)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedString)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedWString)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedShortSeq)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedLongSeq)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedUShortSeq)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedULongSeq)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedFloatSeq)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedDoubleSeq)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedCharSeq)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedWCharSeq)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedBooleanSeq)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedOctetSeq)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedStringSeq)
TOLVAN_BASIC_DATA_TYPE_NAMES(TimedWStringSeq)
#undef TOLVAN_BASIC_DATA_TYPE_NAMES

}  // namespace detail
}  // namespace RTC
