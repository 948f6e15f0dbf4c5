// SPDX-License-Identifier: Apache-2.0
// Master and slave managers.
#include "manager/ManagerPeers.h"

#include "util/Logger.h"
#include "util/RemoteCallLimit.h"
#include "util/RemoteCalls.h"

#include <algorithm>

namespace RTC {
namespace detail {

namespace {

// Keeps two bounded lists of manager references, masters and slaves, and decides which managers
// may enter them. Adding checks a candidate under the lock, releases it while a slave candidate's
// own slaves are asked over the network, then locks and checks again before storing. Dropping dead
// peers and registering with a master follow the same pattern: copy references out, call unlocked,
// lock to record the result. setSelf has to come before registerWithMaster, which otherwise
// returns false, and unregisterFromMaster has to come before clear, which forgets both references
// it needs.
bool contains(const std::vector<RTM::Manager_var>& list, CORBA::Object_ptr obj) {
  return std::any_of(list.begin(), list.end(),
                     [obj](const RTM::Manager_var& peer) { return peer->_is_equivalent(obj); });
}

// Call with m_mutex held, as masters() and slaves() do. The _var frees a half-filled list if
// something throws; _retn then passes ownership to the caller.
RTM::ManagerList* toList(const std::vector<RTM::Manager_var>& peers) {
  RTM::ManagerList_var list = new RTM::ManagerList(static_cast<CORBA::ULong>(peers.size()));
  list->length(static_cast<CORBA::ULong>(peers.size()));
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    // A sequence element releases what it holds, so it needs a reference of its own beside the one
    // in peers.
    list[i] = RTM::Manager::_duplicate(peers[i].in());
  }
  return list._retn();
}

const char* listName(bool masters) {
  return masters ? "master" : "slave";
}

}  // namespace

void ManagerPeers::setSelf(RTM::Manager_ptr self) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_self = RTM::Manager::_duplicate(self);
}

// Takes m_mutex itself, and the mutex is not recursive, so callers must not hold it. Before
// setSelf and after clear the answer is false for every object.
bool ManagerPeers::isSelf(CORBA::Object_ptr obj) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !CORBA::is_nil(m_self) && m_self->_is_equivalent(obj);
}

RTC::ReturnCode_t ManagerPeers::addMaster(RTM::Manager_ptr mgr) {
  return add(List::Masters, mgr);
}
RTC::ReturnCode_t ManagerPeers::removeMaster(RTM::Manager_ptr mgr) {
  return remove(List::Masters, mgr);
}
RTC::ReturnCode_t ManagerPeers::addSlave(RTM::Manager_ptr mgr) {
  return add(List::Slaves, mgr);
}
RTC::ReturnCode_t ManagerPeers::removeSlave(RTM::Manager_ptr mgr) {
  return remove(List::Slaves, mgr);
}

RTC::ReturnCode_t ManagerPeers::add(List list, RTM::Manager_ptr mgr) {
  const bool masters = list == List::Masters;
  if (CORBA::is_nil(mgr)) {
    RTC_LOG(LogLevel::Warn, "manager", "refused a nil " << listName(masters) << " manager");
    return RTC::BAD_PARAMETER;
  }
  if (isSelf(mgr)) {
    RTC_LOG(LogLevel::Warn, "manager",
            "refused this manager itself as its own " << listName(masters));
    return RTC::BAD_PARAMETER;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RTM::Manager_var>& own = masters ? m_masters : m_slaves;
    // Tested before the size, so adding a known peer again succeeds even when its list already
    // holds 64.
    if (contains(own, mgr)) {
      return RTC::RTC_OK;
    }
    if (contains(masters ? m_slaves : m_masters, mgr)) {
      RTC_LOG(LogLevel::Warn, "manager",
              "refused a " << listName(masters) << " manager that is this one's "
                           << listName(!masters) << ": a cycle");
      return RTC::BAD_PARAMETER;
    }
    // With 63 entries the candidate passes and becomes the 64th; with 64 it is refused before any
    // remote call is spent on it.
    if (own.size() >= MaxPeers) {
      RTC_LOG(LogLevel::Warn, "manager",
              "refused a " << listName(masters) << " manager: " << MaxPeers << " already");
      return RTC::BAD_PARAMETER;
    }
  }
  // A slave whose own slaves lead back here would be a cycle; asked without the lock held.
  if (!masters && leadsBackHere(mgr)) {
    RTC_LOG(LogLevel::Warn, "manager",
            "refused a slave manager whose slaves lead back to this one (or do not answer)");
    return RTC::BAD_PARAMETER;
  }
  // The list may have changed while the lock was free, so duplicates and size are tested again. If
  // two threads add the same manager and both pass the first test, the later one finds it here and
  // returns RTC_OK without a second entry.
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<RTM::Manager_var>& own = masters ? m_masters : m_slaves;
  if (contains(own, mgr)) {
    return RTC::RTC_OK;
  }
  if (own.size() >= MaxPeers) {
    return RTC::BAD_PARAMETER;
  }
  own.emplace_back(RTM::Manager::_duplicate(mgr));
  RTC_LOG(LogLevel::Info, "manager", listName(masters) << " manager added (" << own.size() << ")");
  return RTC::RTC_OK;
}

// Matches by equivalence, so the caller may hand in a different reference to the same object.
// Removing a manager that is not listed, or removing it a second time, gives BAD_PARAMETER.
RTC::ReturnCode_t ManagerPeers::remove(List list, RTM::Manager_ptr mgr) {
  const bool masters = list == List::Masters;
  if (CORBA::is_nil(mgr)) {
    return RTC::BAD_PARAMETER;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<RTM::Manager_var>& own = masters ? m_masters : m_slaves;
  const auto found = std::find_if(own.begin(), own.end(), [mgr](const RTM::Manager_var& peer) {
    return peer->_is_equivalent(mgr);
  });
  if (found == own.end()) {
    return RTC::BAD_PARAMETER;
  }
  own.erase(found);
  RTC_LOG(LogLevel::Info, "manager",
          listName(masters) << " manager removed (" << own.size() << " left)");
  return RTC::RTC_OK;
}

// Follows mgr's slaves breadth first, each call bounded; a peer that fails to answer counts as
// a cycle, so that nothing unanswerable is taken in.
bool ManagerPeers::leadsBackHere(RTM::Manager_ptr mgr) const {
  std::vector<RTM::Manager_var> level;
  level.emplace_back(RTM::Manager::_duplicate(mgr));
  std::size_t asked = 0;
  // Depth 0 asks the candidate alone, and depths 1 to 3 ask its descendants. Slaves reported at
  // depth 3 are still compared with this manager but not asked themselves. Managers already asked
  // are not remembered, so a loop among other managers ends only through the depth and count
  // limits.
  for (int depth = 0; depth < CycleSearchDepth && !level.empty(); ++depth) {
    std::vector<RTM::Manager_var> next;
    for (const RTM::Manager_var& peer : level) {
      // The count runs across all levels: the 65th manager due to be asked ends the search,
      // whatever its depth.
      if (++asked > CycleSearchManagers) {
        return false;  // deeper than any tree the tools would show; no cycle found in it
      }
      RTM::ManagerList_var slaves;
      try {
        const RemoteCallLimit bound(RemoteCall::PeerManager);
        slaves = peer->get_slave_managers();
      } catch (const CORBA::Exception& e) {
        RTC_LOG(LogLevel::Warn, "manager", "a slave candidate's slaves: " << e._name());
        return true;
      }
      for (CORBA::ULong i = 0; i < slaves->length(); ++i) {
        CORBA::Object_ptr slave = slaves[i].in();
        if (CORBA::is_nil(slave)) {
          continue;
        }
        if (isSelf(slave)) {
          return true;
        }
        // The reply owns its elements and is freed at the end of this iteration, so the next level
        // needs its own duplicate.
        next.emplace_back(RTM::Manager::_duplicate(slaves[i].in()));
      }
    }
    level.swap(next);
  }
  return false;
}

RTM::ManagerList* ManagerPeers::masters() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return toList(m_masters);
}

RTM::ManagerList* ManagerPeers::slaves() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return toList(m_slaves);
}

void ManagerPeers::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_masters.clear();
  m_slaves.clear();
  m_self = RTM::Manager::_nil();
  m_registeredWith = RTM::Manager::_nil();
}

void ManagerPeers::dropUnreachable() {
  std::vector<RTM::Manager_var> peers;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    peers = m_masters;
    peers.insert(peers.end(), m_slaves.begin(), m_slaves.end());
  }
  std::vector<RTM::Manager_var> gone;
  for (const RTM::Manager_var& peer : peers) {
    bool alive = false;
    try {
      const RemoteCallLimit bound(RemoteCall::PeerManager);
      // A peer that reports the object gone returns true here, while one that cannot be reached
      // throws; both end up as not alive.
      alive = !peer->_non_existent();
    } catch (const CORBA::Exception&) {
      alive = false;
    }
    if (!alive) {
      gone.push_back(peer);
    }
  }
  if (gone.empty()) {
    return;
  }
  // The current lists are filtered rather than replaced by the survivors, so a peer added during
  // the probes is kept and one removed meanwhile does not come back.
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto* list : {&m_masters, &m_slaves}) {
    const std::size_t before = list->size();
    list->erase(std::remove_if(list->begin(), list->end(),
                               [&gone](const RTM::Manager_var& peer) {
                                 return std::any_of(gone.begin(), gone.end(),
                                                    [&peer](const RTM::Manager_var& g) {
                                                      // Compared by pointer, so a reference with another
                                                      // pointer stays, even if it names the same manager.
                                                      return g.in() == peer.in();
                                                    });
                               }),
                list->end());
    if (list->size() != before) {
      RTC_LOG(LogLevel::Info, "manager",
              listName(list == &m_masters) << " managers that no longer answer dropped: "
                                           << before - list->size());
    }
  }
}

bool ManagerPeers::registerWithMaster(const std::string& address, const std::string& key,
                                      CORBA::ORB_ptr orb) {
  RTM::Manager_var self;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    self = RTM::Manager::_duplicate(m_self.in());
  }
  if (CORBA::is_nil(self) || address.empty()) {
    return false;
  }
  // In corbaloc syntax the empty protocol between the two colons means IIOP, so address is just
  // host and port.
  const std::string url = "corbaloc::" + address + "/" + key;
  try {
    const RemoteCallLimit bound(RemoteCall::MasterManager);
    CORBA::Object_var obj = orb->string_to_object(url.c_str());
    // The unchecked narrow skips the type query that _narrow may send, leaving add_slave_manager
    // to find out whether a master is there.
    RTM::Manager_var master = RTM::Manager::_unchecked_narrow(obj);
    if (CORBA::is_nil(master)) {
      return false;
    }
    const RTC::ReturnCode_t ret = master->add_slave_manager(self.in());
    if (ret != RTC::RTC_OK) {
      RTC_LOG(LogLevel::Warn, "manager", "the master at " << address << " refused this slave");
      return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded even when the master is already listed or the list is full, because
    // unregisterFromMaster relies on this field and not on m_masters.
    m_registeredWith = RTM::Manager::_duplicate(master.in());
    if (!contains(m_masters, master.in()) && m_masters.size() < MaxPeers) {
      m_masters.emplace_back(RTM::Manager::_duplicate(master.in()));
    }
  } catch (const CORBA::TRANSIENT&) {
    // TRANSIENT is the usual sign that nothing accepts the connection, so it is logged lower than
    // other failures.
    RTC_LOG(LogLevel::Debug, "manager", "no master manager at " << address);
    return false;
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Info, "manager", "no master manager at " << address << ": " << e._name());
    return false;
  }
  RTC_LOG(LogLevel::Info, "manager", "registered as a slave of the master at " << address);
  return true;
}

void ManagerPeers::unregisterFromMaster() {
  RTM::Manager_var master;
  RTM::Manager_var self;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // _retn empties the field as it hands the reference over, so leaving is tried once: a second
    // call finds nil and returns, even if the first remote call failed.
    master = m_registeredWith._retn();
    self = RTM::Manager::_duplicate(m_self.in());
  }
  if (CORBA::is_nil(master) || CORBA::is_nil(self)) {
    return;
  }
  try {
    const RemoteCallLimit bound(RemoteCall::MasterManager);
    master->remove_slave_manager(self.in());
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Warn, "manager", "could not leave the master manager: " << e._name());
  }
}

}  // namespace detail
}  // namespace RTC
