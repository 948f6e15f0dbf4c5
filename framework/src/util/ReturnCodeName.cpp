// SPDX-License-Identifier: Apache-2.0
// The name of an RTC::ReturnCode_t, for logs and tool messages.
#include <rtm/ReturnCodeName.h>

namespace RTC {

std::string returnCodeName(ReturnCode_t code) {
  switch (code) {
    case RTC_OK: return "RTC_OK";
    case RTC_ERROR: return "RTC_ERROR";
    case BAD_PARAMETER: return "BAD_PARAMETER";
    case UNSUPPORTED: return "UNSUPPORTED";
    case OUT_OF_RESOURCES: return "OUT_OF_RESOURCES";
    case PRECONDITION_NOT_MET: return "PRECONDITION_NOT_MET";
    default: return "ReturnCode_t(" + std::to_string(static_cast<long>(code)) + ")";
  }
}

}  // namespace RTC
