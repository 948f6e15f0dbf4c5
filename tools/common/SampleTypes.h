// SPDX-License-Identifier: Apache-2.0
// The data types the tools know, by repository ID and short name, with their TypeCodes.
#pragma once

#include "SampleShape.h"

#include <omniORB4/CORBA.h>

#include <string>
#include <vector>

namespace tolvan::tools {

/// One known data type.
struct SampleType {
  std::string id;         ///< "IDL:RTC/TimedLong:1.0"
  std::string shortName;  ///< "TimedLong"
  CORBA::TypeCode_ptr typeCode;  ///< owned by the IDL stubs, valid for the whole program
  SampleShape shape;             ///< read from typeCode
};

/// Every type of the basic data types: RTC::Time and the 25 time-stamped records, in the
/// order of their IDL.
const std::vector<SampleType>& knownSampleTypes();

/// The known type named by its repository ID or its short name (as dataport.data_type gives
/// either form, exactly); nullptr when none is.
const SampleType* findSampleType(const std::string& name);

}  // namespace tolvan::tools
