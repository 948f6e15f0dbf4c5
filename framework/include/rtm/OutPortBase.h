// SPDX-License-Identifier: Apache-2.0
// The output port apart from its data type: pushes each sample to every connection over corba_cdr.
#pragma once

#include <rtm/PortBase.h>
#include <rtm/detail/PutFailure.h>
#include <rtm/idl/DataPortSkel.h>

#include <condition_variable>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace RTC {

namespace detail {
class OutPortConnection;
}

/// An output data port (port.port_type DataOutPort) that pushes over corba_cdr, with the
/// subscription types of SubscriptionTypes (published as dataport.subscription_type):
/// - flush (also when the profile names none): each write calls put on the connection's
///   endpoint before it returns;
/// - new: the connection has a publisher thread and a bounded queue of its own; a write queues
///   the sample and returns at once, and when the peer takes samples slower than they are
///   written the oldest waiting ones are dropped, counted and logged, so the newest goes next.
///
/// Connection profiles are checked as InPortBase checks them (interface type, dataflow type,
/// data type); other subscription types are refused with BAD_PARAMETER. The peer's endpoint
/// comes from dataport.corba_cdr.inport_ref, else dataport.corba_cdr.inport_ior, and is used
/// without checking its repository ID. The byte order is the first supported entry of
/// dataport.serializer.cdr.endian (little when absent).
///
/// A watch thread keeps no connection whose peer has gone: one whose put raised
/// OBJECT_NOT_EXIST is retired at once, one whose puts or whose peer ports (asked every
/// port.check_interval) have not been reachable for port.unreachable_timeout after that, each
/// with a log line.
class OutPortBase : public PortBase {
public:
  /// The subscription types the port implements, as it publishes them.
  static const std::vector<std::string>& subscriptionTypes();

  /// A port for samples whose type has repository ID dataTypeId (published as
  /// dataport.data_type) and short name dataTypeShortName (also accepted from peers).
  OutPortBase(const char* name, const char* dataTypeId, const char* dataTypeShortName);
  ~OutPortBase() override;

  /// Adds dataport.serializer.cdr.endian "little,big" when the profile has no such key, then
  /// connects as PortBase does.
  ReturnCode_t connect(ConnectorProfile& connector_profile) override;

  /// The result of the last write for each connection, in connection order. A peer call that
  /// raised an exception counts as UNKNOWN_ERROR; a sample that could not be encoded as
  /// PORT_ERROR. A new connection reports the last put its publisher completed.
  std::vector<OpenRTM::PortStatus> getStatusList() const;
  /// How a put of the last write raised (the last one that did).
  using PutFailure = detail::PutFailure;
  /// The failure of the last write's put that raised, if one did (flush connections only).
  std::optional<PutFailure> lastPutFailure() const;
  /// Number of live connections.
  int connectorCount() const;
  /// The connector ids of the live connections, oldest first.
  std::vector<std::string> connectorIds() const;
  /// Samples the new connections dropped so far, over the live ones.
  std::uint64_t droppedSamples() const;
  /// Waits until the new connections' publishers have put every sample written so far (a
  /// program about to end that must not lose them), at most timeout; false when they had not.
  bool waitUntilSent(std::chrono::milliseconds timeout) const;

protected:
  /// Encodes the sample at sample in the given byte order into out; may throw CORBA exceptions.
  using EncodeFunction = void (*)(const void* sample, bool littleEndian, OpenRTM::CdrData& out);

  /// Pushes one sample to every connection, encoding it once per byte order in use. True when
  /// every put returned PORT_OK (for new: was queued, and the last put was PORT_OK); false with
  /// no connection at all.
  bool pushSample(const void* sample, EncodeFunction encode);

  /// Checks the profile; a push connection publishes nothing. See PortBase.
  ReturnCode_t publishInterfaces(ConnectorProfile& connector_profile) override;
  /// Takes the peer's endpoint and byte order. See PortBase.
  ReturnCode_t subscribeInterfaces(const ConnectorProfile& connector_profile) override;
  /// Drops the connection (and ends its publisher). See PortBase.
  void unsubscribeInterfaces(const ConnectorProfile& connector_profile) override;

  /// Deactivates the port and drops every connection (no peer is told).
  void shutdownPort();

private:
  using ConnectionList = std::vector<std::shared_ptr<detail::OutPortConnection>>;

  void startWatch();
  void stopWatch();
  void wakeWatch();
  void watchConnections();
  void checkConnections();

  const std::string m_dataTypeId;
  const std::string m_dataTypeShortName;
  // Guards m_connectors (the pointer: a published list is never changed, connect and disconnect
  // replace it, so a write iterates its snapshot without the lock), m_statusList,
  // m_lastPutFailure and the spares. A write takes the spares and gives them back, so that it
  // needs no allocation.
  mutable std::mutex m_mutex;
  std::shared_ptr<const ConnectionList> m_connectors;
  std::vector<OpenRTM::PortStatus> m_statusList;
  std::optional<PutFailure> m_lastPutFailure;
  std::vector<OpenRTM::PortStatus> m_spareStatuses;
  std::unique_ptr<OpenRTM::CdrData> m_spareEncodings[2];  // little-endian, big-endian

  // Guards m_watchStop, m_checkNow and m_watch's start and end: ORB threads start the watch,
  // a put that finds its peer gone asks for a check now, shutdownPort() ends it.
  std::mutex m_watchMutex;
  std::condition_variable m_watchWake;
  bool m_watchStop = false;
  bool m_checkNow = false;
  std::thread m_watch;  // checks the connections' peers; started with the first connection
};

}  // namespace RTC
