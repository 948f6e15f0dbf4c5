// SPDX-License-Identifier: Apache-2.0
// Names of the wire enums that the tools report: return codes, port statuses, kinds, states.
#include "ReturnCodeNames.h"

namespace tolvan::tools {

namespace {

// A value a peer sent that our IDL does not know still gets a readable name.
std::string unknown(const char* type, long value) {
  return std::string(type) + "(" + std::to_string(value) + ")";
}

}  // namespace

std::string portStatusName(OpenRTM::PortStatus status) {
  switch (status) {
    case OpenRTM::PORT_OK: return "PORT_OK";
    case OpenRTM::PORT_ERROR: return "PORT_ERROR";
    case OpenRTM::BUFFER_FULL: return "BUFFER_FULL";
    case OpenRTM::BUFFER_EMPTY: return "BUFFER_EMPTY";
    case OpenRTM::BUFFER_TIMEOUT: return "BUFFER_TIMEOUT";
    case OpenRTM::UNKNOWN_ERROR: return "UNKNOWN_ERROR";
    default: return unknown("PortStatus", static_cast<long>(status));
  }
}

std::string executionKindName(RTC::ExecutionKind kind) {
  switch (kind) {
    case RTC::PERIODIC: return "PERIODIC";
    case RTC::EVENT_DRIVEN: return "EVENT_DRIVEN";
    case RTC::OTHER: return "OTHER";
    default: return unknown("ExecutionKind", static_cast<long>(kind));
  }
}

std::string stateDisplayName(RTC::LifeCycleState state) {
  switch (state) {
    case RTC::ACTIVE_STATE: return "Active";
    case RTC::INACTIVE_STATE: return "Inactive";
    case RTC::ERROR_STATE: return "Error";
    case RTC::CREATED_STATE: return "Created";
    default: return "Unknown";
  }
}

}  // namespace tolvan::tools
