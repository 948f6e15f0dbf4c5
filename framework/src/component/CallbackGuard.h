// SPDX-License-Identifier: Apache-2.0
// Runs a component's callback so that what it throws never reaches the ORB or a context thread.
#pragma once

#include <rtm/idl/RTCSkel.h>

#include <functional>

namespace RTC {
namespace detail {

/// The callback's result; RTC_ERROR when it throws, with one ERROR line in module's log naming
/// the callback, the component and what was thrown.
ReturnCode_t guardedCallback(const char* module, const char* instance, const char* name,
                             const std::function<ReturnCode_t()>& callback);

}  // namespace detail
}  // namespace RTC
