// SPDX-License-Identifier: Apache-2.0
// Every remote call the runtime makes, and how long each may wait for its answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <iterator>

namespace RTC {
namespace detail {

/// The remote calls the runtime makes on its own (not those a program makes through the ORB).
/// A new call gets an entry here and in RemoteCallTable, in the same order; the test that walks
/// the table then asks for a way to make the call against a peer that never answers, and
/// framework/README.md lists it.
enum class RemoteCall : std::size_t {
  NotifyConnect,
  NotifyDisconnect,
  PeerCheck,
  Publish,
  Write,
  LeaveContext,
  ContextMember,
  OrganizationId,
  NameServer,
  MasterManager,
  PeerManager,
  Count  ///< not a call: the number of them
};

struct RemoteCallBound {
  RemoteCall call;
  const char* operations;  ///< what is called on the peer
  const char* madeBy;      ///< when the runtime calls it
  std::chrono::milliseconds bound;  ///< longest wait for one answer
};

inline constexpr RemoteCallBound RemoteCallTable[] = {
    {RemoteCall::NotifyConnect, "PortService::notify_connect",
     "a connect: connect() asks the first port, each port of the chain the next one",
     std::chrono::seconds(5)},
    {RemoteCall::NotifyDisconnect, "PortService::notify_disconnect",
     "a disconnect, and a component's end: each port of the connector after this one",
     std::chrono::seconds(5)},
    {RemoteCall::PeerCheck, "PortService::_non_existent",
     "a port's peer watch: each peer port named in a connection's profile",
     std::chrono::seconds(2)},
    {RemoteCall::Publish, "InPortCdr::put",
     "an output port's connection of subscription type new: its publisher thread (bound with "
     "the default port.max_write_timeout: that plus 5 s)",
     std::chrono::seconds(15)},
    {RemoteCall::Write, "InPortCdr::put",
     "an output port's connection of subscription type flush: write(), on the writer's thread "
     "(bound as the publisher's put, unless the ORB bounds every call: clientCallTimeOutPeriod "
     "or a tool's --call-timeout)",
     std::chrono::seconds(15)},
    {RemoteCall::LeaveContext, "ExecutionContext::deactivate_component, remove_component",
     "a component's end: each context of another process it takes part in",
     std::chrono::seconds(5)},
    {RemoteCall::ContextMember,
     "LightweightRTObject::attach_context, detach_context and the ComponentAction callbacks",
     "a context with a member in another process: add_component, remove_component, each period",
     std::chrono::seconds(2)},
    {RemoteCall::OrganizationId, "Organization::get_organization_id",
     "Configuration::add_organization", std::chrono::seconds(2)},
    {RemoteCall::NameServer,
     "NamingContext::resolve, bind, rebind, bind_new_context, unbind, list; _non_existent of a "
     "bound object",
     "binding, refreshing and unbinding a component's names", std::chrono::seconds(5)},
    {RemoteCall::MasterManager, "Manager::add_slave_manager, remove_slave_manager",
     "a process that is not the master: registering with the master at corba.master_manager "
     "when its loop starts, leaving it at its stop",
     std::chrono::seconds(2)},
    {RemoteCall::PeerManager, "Manager::get_slave_managers; _non_existent of a manager",
     "add_slave_manager's look for a cycle (each slave of the new slave, 4 levels deep); the "
     "name refresh's check of the master and slave managers",
     std::chrono::seconds(2)},
};

constexpr bool tableInEnumOrder() {
  if (std::size(RemoteCallTable) != static_cast<std::size_t>(RemoteCall::Count)) {
    return false;
  }
  for (std::size_t i = 0; i < std::size(RemoteCallTable); ++i) {
    if (static_cast<std::size_t>(RemoteCallTable[i].call) != i) {
      return false;
    }
  }
  return true;
}
static_assert(tableInEnumOrder(), "RemoteCallTable lists every RemoteCall once, in its order");

/// The longest a call of the kind may wait for its answer.
constexpr std::chrono::milliseconds boundOf(RemoteCall call) {
  return RemoteCallTable[static_cast<std::size_t>(call)].bound;
}

}  // namespace detail
}  // namespace RTC
