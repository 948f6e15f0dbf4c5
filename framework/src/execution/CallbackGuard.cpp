// SPDX-License-Identifier: Apache-2.0
// Runs a component's callback so that what it throws never reaches the ORB or a context thread.
#include "execution/CallbackGuard.h"

#include "util/Logger.h"

#include <rtm/RTObject.h>

namespace RTC {
namespace detail {

ReturnCode_t reportThrownCallback(const char* module, const RTObject_impl& comp, const char* name,
                                  const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    RTC_LOG(LogLevel::Error, module,
            name << " of " << comp.getInstanceName() << " threw: " << e.what());
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Error, module,
            name << " of " << comp.getInstanceName() << " threw " << e._name());
  } catch (...) {
    RTC_LOG(LogLevel::Error, module,
            name << " of " << comp.getInstanceName() << " threw an unknown exception");
  }
  return RTC_ERROR;
}

}  // namespace detail
}  // namespace RTC
