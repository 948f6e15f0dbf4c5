// SPDX-License-Identifier: Apache-2.0
// The InPortCdr servant that receives pushed samples for one input connection.
#pragma once

#include <rtm/detail/InPortSink.h>
#include <rtm/idl/DataPortSkel.h>

#include <memory>

namespace RTC {
namespace detail {

/// Repository ID of the push endpoint in the interface files without a prefix.
constexpr const char* InPortCdrRepositoryId = "IDL:OpenRTM/InPortCdr:1.0";
/// Repository ID of the same interface in later interface files, under their prefix.
constexpr const char* InPortCdrPrefixedRepositoryId =
    "IDL:openrtm.aist.go.jp/OpenRTM/InPortCdr:1.0";

/// One connection's push endpoint: put() hands the octets to the connection's sink.
///
/// Reference counted the ordinary way (hold it in a PortableServer::Servant_var): the POA keeps
/// it alive while a call runs, and it keeps the sink alive, so a put in progress when the
/// connection goes still finds its buffer.
class CdrPushEndpoint : public virtual POA_OpenRTM::InPortCdr {
public:
  explicit CdrPushEndpoint(std::shared_ptr<InPortSink> sink);
  CdrPushEndpoint(const CdrPushEndpoint&) = delete;
  CdrPushEndpoint& operator=(const CdrPushEndpoint&) = delete;

  /// Stores one sample (ORB thread); see InPortSink::put for the codes.
  OpenRTM::PortStatus put(const OpenRTM::CdrData& data) override;
  /// True for both repository IDs of the interface (and its bases).
  CORBA::Boolean _is_a(const char* repositoryId) override;

private:
  const std::shared_ptr<InPortSink> m_sink;
};

}  // namespace detail
}  // namespace RTC
