// SPDX-License-Identifier: Apache-2.0
// A manager's master and slave lists: bounded, without itself, without cycles, and without the
// managers that are gone.
#include "OrbFixture.h"
#include "manager/ComponentRegistry.h"
#include "manager/ManagerPeers.h"
#include "manager/ManagerServant.h"
#include "manager/SharedConfig.h"

#include <memory>
#include <vector>

namespace tolvan::test {
namespace {

using RTC::detail::ManagerPeers;

// A manager servant in this process, with lists of its own, as another process's would be.
class LocalManager {
public:
  LocalManager()
      : m_shared(m_config),
        m_servant(new RTC::detail::ManagerServant(m_shared, m_registry, m_peers, false, {})) {
    m_id = TestOrb::instance().rootPoa()->activate_object(m_servant.in());
    CORBA::Object_var obj = TestOrb::instance().rootPoa()->id_to_reference(m_id.in());
    m_ref = RTM::Manager::_narrow(obj);
    m_peers.setSelf(m_ref.in());
  }
  ~LocalManager() { deactivate(); }
  LocalManager(const LocalManager&) = delete;
  LocalManager& operator=(const LocalManager&) = delete;

  RTM::Manager_ptr ref() const { return m_ref.in(); }
  ManagerPeers& peers() { return m_peers; }
  void deactivate() {
    if (m_active) {
      TestOrb::instance().rootPoa()->deactivate_object(m_id.in());
      m_active = false;
    }
  }

private:
  coil::Properties m_config;
  RTC::detail::SharedConfig m_shared;
  RTC::detail::ComponentRegistry m_registry;
  ManagerPeers m_peers;
  PortableServer::Servant_var<RTC::detail::ManagerServant> m_servant;
  PortableServer::ObjectId_var m_id;
  RTM::Manager_var m_ref;
  bool m_active = true;
};

CORBA::ULong slaveCount(const ManagerPeers& peers) {
  RTM::ManagerList_var slaves = peers.slaves();
  return slaves->length();
}

class ManagerPeersTest : public OrbFixture {};

TEST_F(ManagerPeersTest, SlavesAreBoundedAndGoneOnesAreDropped) {
  LocalManager master;
  std::vector<std::unique_ptr<LocalManager>> others;
  for (std::size_t i = 0; i <= ManagerPeers::MaxPeers; ++i) {
    others.push_back(std::make_unique<LocalManager>());
  }
  for (std::size_t i = 0; i < ManagerPeers::MaxPeers; ++i) {
    ASSERT_EQ(master.peers().addSlave(others[i]->ref()), RTC::RTC_OK) << i;
  }
  EXPECT_EQ(master.peers().addSlave(others.back()->ref()), RTC::BAD_PARAMETER);
  EXPECT_EQ(master.peers().addSlave(others[0]->ref()), RTC::RTC_OK) << "listed already";
  EXPECT_EQ(slaveCount(master.peers()), ManagerPeers::MaxPeers);

  others[0]->deactivate();
  others[1]->deactivate();
  master.peers().dropUnreachable();
  EXPECT_EQ(slaveCount(master.peers()), ManagerPeers::MaxPeers - 2);
  EXPECT_EQ(master.peers().removeSlave(others[2]->ref()), RTC::RTC_OK);
  EXPECT_EQ(master.peers().removeSlave(others[2]->ref()), RTC::BAD_PARAMETER);
  EXPECT_EQ(master.peers().addSlave(others.back()->ref()), RTC::RTC_OK) << "room again";
}

// Every way a manager could end up below itself in the tree the tools walk.
TEST_F(ManagerPeersTest, RefusesItselfAndEveryCycle) {
  LocalManager a;
  LocalManager b;
  LocalManager c;
  EXPECT_EQ(a.peers().addSlave(a.ref()), RTC::BAD_PARAMETER);
  EXPECT_EQ(a.peers().addMaster(a.ref()), RTC::BAD_PARAMETER);
  EXPECT_EQ(a.peers().addSlave(RTM::Manager::_nil()), RTC::BAD_PARAMETER);

  // a → b → c: c may not take a, nor b, as a slave (two and three managers round).
  ASSERT_EQ(a.peers().addSlave(b.ref()), RTC::RTC_OK);
  ASSERT_EQ(b.peers().addSlave(c.ref()), RTC::RTC_OK);
  EXPECT_EQ(c.peers().addSlave(a.ref()), RTC::BAD_PARAMETER);
  EXPECT_EQ(c.peers().addSlave(b.ref()), RTC::BAD_PARAMETER);
  EXPECT_EQ(b.peers().addSlave(a.ref()), RTC::BAD_PARAMETER);

  // A master of a manager is not also its slave, nor the other way round.
  ASSERT_EQ(c.peers().addMaster(b.ref()), RTC::RTC_OK);
  EXPECT_EQ(c.peers().addSlave(b.ref()), RTC::BAD_PARAMETER);
  ASSERT_EQ(a.peers().addSlave(c.ref()), RTC::RTC_OK);
  EXPECT_EQ(a.peers().addMaster(c.ref()), RTC::BAD_PARAMETER);
  EXPECT_EQ(slaveCount(c.peers()), 0U);
}

}  // namespace
}  // namespace tolvan::test
