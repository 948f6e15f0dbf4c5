// SPDX-License-Identifier: Apache-2.0
// Runs a component's callback so that what it throws never reaches the ORB or a context thread.
#pragma once

#include <rtm/idl/RTCSkel.h>

#include <exception>

namespace RTC {

class RTObject_impl;

namespace detail {

/// Logs one ERROR line in module's log naming the callback, the component and what it threw
/// (thrown, the exception being handled); RTC_ERROR.
ReturnCode_t reportThrownCallback(const char* module, const RTObject_impl& comp, const char* name,
                                  const std::exception_ptr& thrown);

/// The callback's result; RTC_ERROR when it throws, with one ERROR line in module's log naming
/// the callback, the component and what was thrown. A template, so that a period's two calls
/// go through no std::function, and the component's name is looked up only on a throw.
template <typename Callback>
ReturnCode_t guardedCallback(const char* module, const RTObject_impl& comp, const char* name,
                             const Callback& callback) {
  try {
    return callback();
  } catch (...) {
    return reportThrownCallback(module, comp, name, std::current_exception());
  }
}

}  // namespace detail
}  // namespace RTC
