// SPDX-License-Identifier: Apache-2.0
// The InPortCdr servant that receives pushed samples for one input connection.
#include "port/CdrPushEndpoint.h"

#include <cstring>
#include <utility>

namespace RTC {
namespace detail {

CdrPushEndpoint::CdrPushEndpoint(std::shared_ptr<InPortSink> sink) : m_sink(std::move(sink)) {}

OpenRTM::PortStatus CdrPushEndpoint::put(const OpenRTM::CdrData& data) {
  return m_sink->put(data);
}

CORBA::Boolean CdrPushEndpoint::_is_a(const char* repositoryId) {
  // Both repository IDs: peers built from later interface files narrow under the prefixed one.
  if (repositoryId != nullptr && std::strcmp(repositoryId, InPortCdrPrefixedRepositoryId) == 0) {
    return true;
  }
  return omniServant::_is_a(repositoryId);
}

}  // namespace detail
}  // namespace RTC
