// SPDX-License-Identifier: Apache-2.0
// The other managers this one knows: its masters and its slaves, bounded and without cycles.
#pragma once

#include <Manager.hh>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace RTC {
namespace detail {

/// Two lists of manager references, each at most MaxPeers long. A manager is never its own peer,
/// never both master and slave of this one, and never a slave whose own slaves (asked, bounded)
/// lead back here: the tools walk slaves recursively, and one cycle would break every listing.
class ManagerPeers {
public:
  static constexpr std::size_t MaxPeers = 64;
  /// How deep, and over how many managers, a slave's own slaves are followed for a cycle.
  static constexpr int CycleSearchDepth = 4;
  static constexpr std::size_t CycleSearchManagers = 64;

  /// self: this process's own manager reference, compared with what peers hand in.
  void setSelf(RTM::Manager_ptr self);

  RTC::ReturnCode_t addMaster(RTM::Manager_ptr mgr);
  RTC::ReturnCode_t removeMaster(RTM::Manager_ptr mgr);
  RTC::ReturnCode_t addSlave(RTM::Manager_ptr mgr);
  RTC::ReturnCode_t removeSlave(RTM::Manager_ptr mgr);
  RTM::ManagerList* masters() const;
  RTM::ManagerList* slaves() const;

  /// Forgets every peer and this manager's own reference (the ORB is going).
  void clear();
  /// Drops the peers that no longer exist or do not answer within their bound.
  void dropUnreachable();

  /// A process that is not the master registers with the master at address (host:port, the
  /// key is key) as its slave; false, with one log line at most, when none answers.
  bool registerWithMaster(const std::string& address, const std::string& key, CORBA::ORB_ptr orb);
  /// Undoes registerWithMaster, bounded; does nothing when it did not register.
  void unregisterFromMaster();

private:
  enum class List { Masters, Slaves };
  RTC::ReturnCode_t add(List list, RTM::Manager_ptr mgr);
  RTC::ReturnCode_t remove(List list, RTM::Manager_ptr mgr);
  bool leadsBackHere(RTM::Manager_ptr mgr) const;
  bool isSelf(CORBA::Object_ptr obj) const;

  // Guards m_self, m_masters, m_slaves and m_registeredWith: ORB threads add and remove, the
  // loop drops unreachable ones. No remote call is made while it is held.
  mutable std::mutex m_mutex;
  RTM::Manager_var m_self;
  std::vector<RTM::Manager_var> m_masters;
  std::vector<RTM::Manager_var> m_slaves;
  RTM::Manager_var m_registeredWith;  // the master this process is a slave of
};

}  // namespace detail
}  // namespace RTC
