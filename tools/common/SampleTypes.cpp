// SPDX-License-Identifier: Apache-2.0
#include "SampleTypes.h"

#include <rtm/idl/BasicDataTypeSkel.h>

namespace tolvan::tools {

// Builds the table of known types on the first call and searches it by name. Later calls return
// the same vector, which is not changed again, so the pointers from findSampleType stay valid and
// can be compared to tell types apart.
const std::vector<SampleType>& knownSampleTypes() {
  static const std::vector<SampleType> types = [] {
    const CORBA::TypeCode_ptr codes[] = {
        RTC::_tc_Time,          RTC::_tc_TimedState,     RTC::_tc_TimedShort,
        RTC::_tc_TimedLong,     RTC::_tc_TimedUShort,    RTC::_tc_TimedULong,
        RTC::_tc_TimedFloat,    RTC::_tc_TimedDouble,    RTC::_tc_TimedChar,
        RTC::_tc_TimedWChar,    RTC::_tc_TimedBoolean,   RTC::_tc_TimedOctet,
        RTC::_tc_TimedString,   RTC::_tc_TimedWString,   RTC::_tc_TimedShortSeq,
        RTC::_tc_TimedLongSeq,  RTC::_tc_TimedUShortSeq, RTC::_tc_TimedULongSeq,
        RTC::_tc_TimedFloatSeq, RTC::_tc_TimedDoubleSeq, RTC::_tc_TimedCharSeq,
        RTC::_tc_TimedWCharSeq, RTC::_tc_TimedBooleanSeq, RTC::_tc_TimedOctetSeq,
        RTC::_tc_TimedStringSeq, RTC::_tc_TimedWStringSeq};
    std::vector<SampleType> list;
    for (CORBA::TypeCode_ptr code : codes) {
      // Reads each shape here, once per type, so that handling a sample needs no TypeCode calls.
      // The TypeCode pointer is borrowed, not duplicated.
      list.push_back(SampleType{code->id(), code->name(), code, SampleShape::fromTypeCode(code)});
    }
    return list;
  }();
  return types;
}

const SampleType* findSampleType(const std::string& name) {
  for (const SampleType& type : knownSampleTypes()) {
    // Compares exactly, including case; the first match wins.
    if (type.id == name || type.shortName == name) {
      return &type;
    }
  }
  return nullptr;
}

}  // namespace tolvan::tools
