// SPDX-License-Identifier: Apache-2.0
// A component's lifecycle state in its owned execution context, read the way peers read it.
#pragma once

#include <rtm/idl/RTCSkel.h>

#include <string>

namespace tolvan::tools {

/// What the tools show for a component's state.
struct ComponentState {
  /// "Active", "Inactive", "Error", "Created" (not alive in its context, or CREATED_STATE),
  /// "Unknown" (no owned context, or the state could not be read), "Dead" (does not answer).
  std::string name;
  /// Why the state could not be read; empty when it was.
  std::string error;
};

/// The component's state in its first owned context; never throws a CORBA exception.
ComponentState readComponentState(RTC::RTObject_ptr component);

/// The first owned execution context; nil when there is none. Remote failures propagate.
RTC::ExecutionContext_ptr ownedContext(RTC::RTObject_ptr component);

/// Whether a system exception means the object is gone rather than misbehaving.
bool isDeadObject(const CORBA::SystemException& error);

}  // namespace tolvan::tools
