// SPDX-License-Identifier: Apache-2.0
// What a data type looks like, read once from its TypeCode, for walking samples of it.
#pragma once

#include <omniORB4/CORBA.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tolvan::tools {

enum class SampleKind {
  Boolean, Octet, Char, WChar, Short, UShort, Long, ULong, LongLong, ULongLong, Float, Double,
  String, WString, Enum, Sequence, Array, Struct
};

/// A data type as a tree: a struct's members, a sequence's or array's element, an enum's
/// value names. Aliases are looked through. Built from the type's TypeCode; throws SampleError
/// for kinds that data types do not use (any, unions, object references, value types, fixed,
/// long double, recursion), naming the kind.
struct SampleShape {
  SampleKind kind = SampleKind::Struct;
  std::string id;                  ///< repository ID of a struct or enum, else empty
  std::string name;                ///< its name, else empty
  std::vector<std::string> names;  ///< struct member names, enum value names
  std::vector<SampleShape> members;  ///< struct members; the element of a sequence or array
  CORBA::ULong bound = 0;          ///< array length; sequence or string bound (0: none)
  std::size_t minimumOctets = 0;   ///< the fewest octets a value can take (no padding)

  static SampleShape fromTypeCode(CORBA::TypeCode_ptr type);

  const SampleShape& element() const { return members.front(); }
  /// A struct whose members are `tm` (an RTC::Time) and `data`, in that order.
  bool isTimedRecord() const;
};

/// The name of a kind as IDL writes it ("unsigned long", "sequence", ...).
const char* kindName(SampleKind kind);

}  // namespace tolvan::tools
