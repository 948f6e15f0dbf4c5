// SPDX-License-Identifier: Apache-2.0
// The output port apart from its data type: pushes each sample to every connection over corba_cdr.
#pragma once

#include <rtm/PortBase.h>
#include <rtm/idl/DataPortSkel.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace RTC {

/// An output data port (port.port_type DataOutPort) that pushes over corba_cdr with subscription
/// type flush: each write calls put on every connection's endpoint before it returns.
///
/// Connection profiles are checked as InPortBase checks them (interface type, dataflow type,
/// data type); subscription types other than flush and new are refused with BAD_PARAMETER
/// (new is served synchronously too). The peer's endpoint comes from
/// dataport.corba_cdr.inport_ref, else dataport.corba_cdr.inport_ior, and is used without
/// checking its repository ID. The byte order is the first supported entry of
/// dataport.serializer.cdr.endian (little when absent).
class OutPortBase : public PortBase {
public:
  /// A port for samples whose type has repository ID dataTypeId (published as
  /// dataport.data_type) and short name dataTypeShortName (also accepted from peers).
  OutPortBase(const char* name, const char* dataTypeId, const char* dataTypeShortName);
  ~OutPortBase() override;

  /// Adds dataport.serializer.cdr.endian "little,big" when the profile has no such key, then
  /// connects as PortBase does.
  ReturnCode_t connect(ConnectorProfile& connector_profile) override;

  /// The result of the last write for each connection, in connection order. A peer call that
  /// raised an exception counts as UNKNOWN_ERROR; a sample that could not be encoded as
  /// PORT_ERROR.
  std::vector<OpenRTM::PortStatus> getStatusList() const;
  /// How a put of the last write raised (the last one that did).
  struct PutFailure {
    std::string exception;        ///< e.g. "TIMEOUT", "COMM_FAILURE"
    bool mayHaveArrived = false;  ///< timed out, or failed after the request went out
  };
  /// The failure of the last write's put that raised, if one did.
  std::optional<PutFailure> lastPutFailure() const;
  /// Number of live connections.
  int connectorCount() const;
  /// The connector ids of the live connections, oldest first.
  std::vector<std::string> connectorIds() const;

protected:
  /// Encodes the sample at sample in the given byte order into out; may throw CORBA exceptions.
  using EncodeFunction = void (*)(const void* sample, bool littleEndian, OpenRTM::CdrData& out);

  /// Pushes one sample to every connection, encoding it once per byte order in use. True when
  /// every put returned PORT_OK; false with no connection at all.
  bool pushSample(const void* sample, EncodeFunction encode);

  /// Checks the profile; a push connection publishes nothing. See PortBase.
  ReturnCode_t publishInterfaces(ConnectorProfile& connector_profile) override;
  /// Takes the peer's endpoint and byte order. See PortBase.
  ReturnCode_t subscribeInterfaces(const ConnectorProfile& connector_profile) override;
  /// Drops the connection. See PortBase.
  void unsubscribeInterfaces(const ConnectorProfile& connector_profile) override;

  /// Deactivates the port and drops every connection (no peer is told).
  void shutdownPort();

private:
  struct Connector {
    std::string id;
    OpenRTM::InPortCdr_var peer;
    bool littleEndian;
  };
  using ConnectorList = std::vector<Connector>;

  const std::string m_dataTypeId;
  const std::string m_dataTypeShortName;
  // Guards m_connectors (the pointer: a published list is never changed, connect and disconnect
  // replace it, so a write iterates its snapshot without the lock), m_statusList,
  // m_lastPutFailure and the spares. A write takes the spares and gives them back, so that it
  // needs no allocation.
  mutable std::mutex m_mutex;
  std::shared_ptr<const ConnectorList> m_connectors;
  std::vector<OpenRTM::PortStatus> m_statusList;
  std::optional<PutFailure> m_lastPutFailure;
  std::vector<OpenRTM::PortStatus> m_spareStatuses;
  std::unique_ptr<OpenRTM::CdrData> m_spareEncodings[2];  // little-endian, big-endian
};

}  // namespace RTC
