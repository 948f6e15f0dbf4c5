// SPDX-License-Identifier: Apache-2.0
// The input port apart from its data type: push connections over corba_cdr, one buffer each.
#pragma once

#include <rtm/detail/ConnectionStats.h>
#include <rtm/detail/InPortSink.h>
#include <rtm/PortBase.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RTC {

namespace detail {
class InPortConnector;
class PeerWatch;
}

/// An input data port (port.port_type DataInPort) that accepts push connections over corba_cdr.
///
/// Each connection gets its own ring buffer and push endpoint, published in the connector
/// profile as dataport.corba_cdr.inport_ior and dataport.corba_cdr.inport_ref. Connector
/// settings are read from the profile's dataport subtree: buffer.length (else the port's
/// length), buffer.write.full_policy (overwrite, do_nothing or block; else the port's policy,
/// which refuses a sample when the buffer is full), buffer.write.timeout (seconds, for block;
/// 0 and anything above the port's maxWriteTimeout wait that long), serializer.cdr.endian. A
/// profile whose interface type is not corba_cdr, whose dataflow type is not push, whose data
/// type is neither the repository ID nor the short name, or whose settings cannot be used is
/// refused with BAD_PARAMETER, leaving nothing behind.
///
/// The reader takes the samples of all connections in the order the port accepted them, and
/// samples a connection accepted stay readable after it is disconnected or retired (as dead
/// peers' connections are, by a watch thread, and idle ones when a new connect finds the port
/// full). Together the buffers hold at most the port's maxBufferedBytes; beyond that a put is
/// answered BUFFER_FULL. How a sample travels and when a connection is retired:
/// framework/README.md.
///
/// Threads: ORB threads connect, disconnect and put; one reader thread (the component's
/// execution context) calls isNew, isEmpty and the subclass's read.
class InPortBase : public PortBase {
public:
  /// A port that carries samples whose type has repository ID dataTypeId (published as
  /// dataport.data_type) and short name dataTypeShortName (also accepted from peers).
  InPortBase(const char* name, const char* dataTypeId, const char* dataTypeShortName);
  ~InPortBase() override;

  /// True when a sample waits on any connection (reader thread).
  bool isNew();
  /// True when no sample waits on any connection (reader thread).
  bool isEmpty();
  /// Number of live connections (disconnected ones that still hold samples do not count).
  int connectorCount() const;
  /// The connector ids of the live connections, oldest first.
  std::vector<std::string> connectorIds() const;
  /// Samples accepted and not yet read, over every connection.
  std::size_t unreadSamples() const;
  /// What each connection the port has had received (accepted, read, refused by reason, first
  /// and last arrival, mean rate, largest gap), in a bounded number of lines: see
  /// detail::ConnectionStatsTable. Empty when it never had one.
  std::vector<std::string> connectionSummary() const;

  /// Refuses every later put (the sender is told PORT_ERROR) and connect (PRECONDITION_NOT_MET)
  /// and wakes blocked puts; samples already accepted stay readable. Connections stay in the
  /// profile until they are disconnected. For the start of a stop: what was accepted can still
  /// be printed. Any thread; safe to call more than once.
  void close();
  /// Runtime side: tells hook (the component's) of every sample a connection stores from now
  /// on, so that contexts that wake on arrival can run at once. The first hook stays.
  void setArrivalHook(std::shared_ptr<detail::ArrivalHook> hook);

  /// The repository ID of the data type.
  const std::string& dataTypeId() const { return m_dataTypeId; }
  /// The short name of the data type.
  const std::string& dataTypeShortName() const { return m_dataTypeShortName; }

protected:
  /// Checks the profile, creates the connection and publishes its endpoint; see PortBase.
  ReturnCode_t publishInterfaces(ConnectorProfile& connector_profile) override;
  /// Makes the connection one the reader reads, now that every port of the chain has it.
  ReturnCode_t subscribeInterfaces(const ConnectorProfile& connector_profile) override;
  /// Closes and drops the connection; see PortBase.
  void unsubscribeInterfaces(const ConnectorProfile& connector_profile) override;
  /// Retires the connection that has been silent longest among those that name no peer port or
  /// whose peers were unreachable when last asked, if it has been silent for the port's
  /// unreachableTimeout; see PortBase.
  bool makeRoomForConnection() override;

  /// Makes the typed buffer for one new connection (ORB thread).
  virtual std::shared_ptr<detail::InPortSink> createSink(const detail::SinkSettings& settings) = 0;

  /// Settings for connections whose profile does not name them.
  void setDefaultSinkSettings(const detail::SinkSettings& settings);

  /// The sink the next read takes from (reader thread): the one that isNew or isEmpty last
  /// reported a sample in, else the one holding the oldest sample, else (nothing waits) the
  /// first live connection's; null when there is none. Forgets the remembered one. The port
  /// keeps the sink alive until the reader's next call.
  detail::InPortSink* takeReadSink();

  /// Deactivates the port and closes every connection (no peer is told). Subclass destructors
  /// call it first, so that no ORB thread reaches createSink of a half-destroyed object.
  void shutdownPort();

private:
  // A connection's buffer as the reader sees it; retired once its connection has gone (and the
  // buffer is closed, so empty stays empty).
  struct ReadableSink {
    std::shared_ptr<detail::InPortSink> sink;
    bool retired;
  };

  bool findOldestSample();
  void refreshView();
  void forgetDrained(std::size_t viewIndex);
  std::vector<std::shared_ptr<detail::InPortConnector>> liveConnectors() const;

  const std::string m_dataTypeId;
  const std::string m_dataTypeShortName;
  // Guards m_defaults: set by the owner, read by ORB threads in notify_connect.
  mutable std::mutex m_defaultsMutex;
  detail::SinkSettings m_defaults;
  // Guards m_connectors and m_readable: ORB threads add and remove connections while the
  // reader thread copies the list. Lock order: this mutex, then a sink's buffer mutex.
  mutable std::mutex m_connectorsMutex;
  std::vector<std::shared_ptr<detail::InPortConnector>> m_connectors;  // live, oldest first
  std::vector<ReadableSink> m_readable;  // every live sink and retired ones, oldest first
  bool m_closed = false;                 // close() has run: no new connections or samples
  // Shared by the buffers of every connection; each keeps it alive.
  const std::shared_ptr<detail::PortBufferLedger> m_share;
  // Every connection's counts, kept after it has gone (it has a lock of its own).
  detail::ConnectionStatsTable m_stats;

  // Checks the connections' peers; started with the first connection.
  const std::unique_ptr<detail::PeerWatch> m_watch;
  // Bumped under m_connectorsMutex whenever m_readable changes, so that the reader copies the
  // list only then and otherwise takes no lock for isNew, isEmpty and read.
  std::atomic<std::uint64_t> m_readableVersion{0};

  // The reader thread's own (no lock): m_readable as of m_viewVersion, and the sink that isNew
  // or isEmpty last reported a sample in, which the next read takes when m_peekValid. A sink
  // the ORB threads let go of is freed at the reader's next call, when the copy is renewed.
  std::vector<ReadableSink> m_view;
  std::uint64_t m_viewVersion = 0;
  std::shared_ptr<detail::InPortSink> m_peeked;
  bool m_peekValid = false;
};

}  // namespace RTC
