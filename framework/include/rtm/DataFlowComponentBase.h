// SPDX-License-Identifier: Apache-2.0
// Base class of data-flow components: an RTObject_impl, run by the execution contexts it is in.
#pragma once

#include <rtm/RTObject.h>

namespace RTC {

/// The base of every data-flow component; all behaviour is RTObject_impl's.
class DataFlowComponentBase : public RTObject_impl {
public:
  explicit DataFlowComponentBase(Manager* manager);
  ~DataFlowComponentBase() override;
};

}  // namespace RTC
