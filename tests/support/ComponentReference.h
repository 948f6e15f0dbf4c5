// SPDX-License-Identifier: Apache-2.0
// A component's own object reference, as a peer would hold it, for tests that create the
// component in their process.
#pragma once

#include <rtm/RTObject.h>

namespace tolvan::test {

/// A new reference to the component's servant (getObjRef does not duplicate).
inline RTC::RTObject_var referenceOf(const RTC::RTObject_impl& comp) {
  return RTC::RTObject::_duplicate(comp.getObjRef());
}

}  // namespace tolvan::test
