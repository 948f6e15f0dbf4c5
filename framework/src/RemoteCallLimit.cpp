// SPDX-License-Identifier: Apache-2.0
// A bound on how long the calling thread's remote calls may wait for an answer.
#include "RemoteCallLimit.h"

#include <omniORB4/CORBA.h>

namespace RTC {
namespace detail {

RemoteCallLimit::RemoteCallLimit(std::chrono::milliseconds limit) {
  // The ORB keeps a thread's limit in its omni_thread record; our own threads (the manager's
  // loop, main, contexts) have none until one is made for them.
  if (omni_thread::self() == nullptr) {
    omni_thread::create_dummy();
    m_ownThreadRecord = true;
  }
  try {
    omniORB::setClientThreadCallTimeout(static_cast<CORBA::ULong>(limit.count()));
    m_limited = true;
  } catch (const CORBA::Exception&) {
    // Without a record the calls stay unbounded, as they were.
  }
}

RemoteCallLimit::~RemoteCallLimit() {
  if (m_limited) {
    try {
      omniORB::setClientThreadCallTimeout(0);
    } catch (const CORBA::Exception&) {
      // The record is there, so this does not fail; nothing to undo if it did.
    }
  }
  if (m_ownThreadRecord) {
    omni_thread::release_dummy();
  }
}

}  // namespace detail
}  // namespace RTC
