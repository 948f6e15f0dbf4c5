// SPDX-License-Identifier: Apache-2.0
// The time stamp rtc-send gives a sample: the wall clock when it goes out.
#pragma once

#include "SampleValue.h"

#include <rtm/idl/BasicDataTypeSkel.h>

#include <chrono>

namespace tolvan::tools {

/// The current wall-clock time as a sample's tm.
inline RTC::Time timeNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  RTC::Time time;
  time.sec = static_cast<CORBA::ULong>(seconds.count());
  time.nsec = static_cast<CORBA::ULong>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  return time;
}

/// Sets the time stamp (tm) of a time-stamped record to now; other types are left as they are.
inline void stampNow(const SampleShape& shape, SampleValue& value) {
  if (shape.isTimedRecord() && value.items.size() == 2 && value.items[0].items.size() == 2) {
    const RTC::Time now = timeNow();
    value.items[0].items[0].number = now.sec;
    value.items[0].items[1].number = now.nsec;
  }
}

}  // namespace tolvan::tools
