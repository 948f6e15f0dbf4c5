// SPDX-License-Identifier: Apache-2.0
// The time stamp rtc-send gives a sample: the wall clock when it goes out.
#pragma once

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

}  // namespace tolvan::tools
