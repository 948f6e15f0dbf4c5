// SPDX-License-Identifier: Apache-2.0
// The name of an RTC::ReturnCode_t, for logs and tool messages.
#pragma once

#include <rtm/idl/RTCSkel.h>

#include <string>

namespace RTC {

/// "RTC_OK", "PRECONDITION_NOT_MET", …; "ReturnCode_t(<n>)" for a value outside the enum, which
/// a peer built from other IDL may send.
std::string returnCodeName(ReturnCode_t code);

}  // namespace RTC
