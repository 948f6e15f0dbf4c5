// SPDX-License-Identifier: Apache-2.0
// Runs a component's callback so that what it throws never reaches the ORB or a context thread.
#include "component/CallbackGuard.h"

#include "util/Logger.h"

#include <exception>

namespace RTC {
namespace detail {

ReturnCode_t guardedCallback(const char* module, const char* instance, const char* name,
                             const std::function<ReturnCode_t()>& callback) {
  try {
    return callback();
  } catch (const std::exception& e) {
    RTC_LOG(LogLevel::Error, module, name << " of " << instance << " threw: " << e.what());
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Error, module, name << " of " << instance << " threw " << e._name());
  } catch (...) {
    RTC_LOG(LogLevel::Error, module, name << " of " << instance << " threw an unknown exception");
  }
  return RTC_ERROR;
}

}  // namespace detail
}  // namespace RTC
