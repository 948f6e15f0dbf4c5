// SPDX-License-Identifier: Apache-2.0
// The data-flow component base: all behaviour is RTObject_impl's.
#include <rtm/DataFlowComponentBase.h>

namespace RTC {

DataFlowComponentBase::DataFlowComponentBase(Manager* manager) : RTObject_impl(manager) {}

DataFlowComponentBase::~DataFlowComponentBase() = default;

}  // namespace RTC
