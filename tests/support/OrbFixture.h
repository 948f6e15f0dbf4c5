// SPDX-License-Identifier: Apache-2.0
// One ORB for a whole integration test binary, on loopback, with its root POA active.
#pragma once

#include <omniORB4/CORBA.h>

#include <gtest/gtest.h>

namespace tolvan::test {

/// The binary's ORB: made on first use, destroyed once when the process exits.
///
/// Listens on 127.0.0.1 only, on a port the system picks. omniORB serves calls on its own
/// threads, so no test needs to call run().
class TestOrb {
public:
  /// The one instance, initialised on the first call.
  static TestOrb& instance() {
    // A function-local static is destroyed before the ORB library's own statics, which were
    // made earlier, so destroy() still finds the ORB intact.
    static TestOrb orb;
    return orb;
  }

  TestOrb(const TestOrb&) = delete;
  TestOrb& operator=(const TestOrb&) = delete;

  /// The ORB; the caller does not own the reference.
  CORBA::ORB_ptr orb() const { return m_orb.in(); }
  /// The active root POA; the caller does not own the reference.
  PortableServer::POA_ptr rootPoa() const { return m_poa.in(); }

private:
  TestOrb() {
    char program[] = "tolvan-test";
    char endPointOption[] = "-ORBendPoint";
    char endPoint[] = "giop:tcp:127.0.0.1:";
    // As the runtime's own ORB: its calls to peers are bounded per thread.
    char perThreadOption[] = "-ORBsupportPerThreadTimeOut";
    char perThread[] = "1";
    char* argv[] = {program, endPointOption, endPoint, perThreadOption, perThread, nullptr};
    int argc = 5;
    m_orb = CORBA::ORB_init(argc, argv);
    CORBA::Object_var obj = m_orb->resolve_initial_references("RootPOA");
    m_poa = PortableServer::POA::_narrow(obj);
    PortableServer::POAManager_var manager = m_poa->the_POAManager();
    manager->activate();
  }

  ~TestOrb() {
    try {
      m_poa = PortableServer::POA::_nil();
      m_orb->destroy();
    } catch (const CORBA::Exception& e) {
      std::cerr << "destroying the test ORB failed: " << e._name() << '\n';
    }
  }

  CORBA::ORB_var m_orb;
  PortableServer::POA_var m_poa;
};

/// A gtest fixture whose tests share the binary's ORB; derive from it.
class OrbFixture : public ::testing::Test {
public:
  /// Makes the ORB before the suite's first test, so its start-up is not in any one test.
  static void SetUpTestSuite() { TestOrb::instance(); }

protected:
  /// The shared ORB; not owned.
  static CORBA::ORB_ptr orb() { return TestOrb::instance().orb(); }
  /// The shared active root POA; not owned.
  static PortableServer::POA_ptr rootPoa() { return TestOrb::instance().rootPoa(); }
};

}  // namespace tolvan::test
