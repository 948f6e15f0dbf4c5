// SPDX-License-Identifier: Apache-2.0
// Names of the wire enums that the tools report: return codes, port statuses, kinds, states.
#pragma once

#include <rtm/ReturnCodeName.h>
#include <rtm/idl/DataPortSkel.h>
#include <rtm/idl/RTCSkel.h>

#include <string>

namespace tolvan::tools {

/// "RTC_OK", "PRECONDITION_NOT_MET", …: the runtime's names.
using RTC::returnCodeName;
/// "PORT_OK", "BUFFER_FULL", …; "PortStatus(<n>)" for a value outside the enum.
std::string portStatusName(OpenRTM::PortStatus status);
/// "PERIODIC", "EVENT_DRIVEN", "OTHER"; "ExecutionKind(<n>)" otherwise.
std::string executionKindName(RTC::ExecutionKind kind);
/// The state as peers show it: "Active", "Inactive", "Error", "Created".
std::string stateDisplayName(RTC::LifeCycleState state);

}  // namespace tolvan::tools
