// SPDX-License-Identifier: Apache-2.0
// The manager in this process: factories, creation and its failures, naming, remote exit.
#include <Argv.h>
#include <NameServer.h>
#include <TempDir.h>
#include <WaitUntil.h>

#include <rtm/CorbaNaming.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace tolvan::test;

namespace {

// Drives one in-process manager through creation, naming, refusal and exit, with a private name
// server to check the bindings. The cases share that manager, its two factories and these atomics,
// which the factory functions and component callbacks update. The counters are never reset, so a
// case reads them first and compares differences. After each case the remaining components are
// told to exit, which lets the next one expect an empty manager and numbering from 0.
std::atomic<int> g_destroyed{0};
std::atomic<int> g_finalized{0};
std::atomic<bool> g_failInitialize{false};

class TestComponent : public RTC::DataFlowComponentBase {
public:
  explicit TestComponent(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}
  RTC::ReturnCode_t onInitialize() override {
    // Lets a case make creation fail after the object has been constructed, which is a different
    // path from an unknown type.
    return g_failInitialize ? RTC::RTC_ERROR : RTC::RTC_OK;
  }
  RTC::ReturnCode_t onFinalize() override {
    ++g_finalized;
    return RTC::RTC_OK;
  }
};

RTC::RTObject_impl* createTest(RTC::Manager* manager) {
  return new TestComponent(manager);
}
void destroyTest(RTC::RTObject_impl* rtc) {
  ++g_destroyed;
  delete rtc;
}

// The id serves as both implementation_id and type_name. With max_instance "0" two "Test"
// components can exist together, while "1" makes a second "Single" fail.
coil::Properties profile(const char* id, const char* maxInstance) {
  coil::Properties prop;
  prop.setProperty("implementation_id", id);
  prop.setProperty("type_name", id);
  prop.setProperty("category", "Test");
  prop.setProperty("version", "1.0.0");
  prop.setProperty("max_instance", maxInstance);
  return prop;
}

std::string host() {
  char name[256] = {};
  ::gethostname(name, sizeof(name) - 1);
  std::string text = name;
  return text.substr(0, text.find('.'));
}

// One manager per process: the suite starts it once, against a private name server.
class ManagerTest : public ::testing::Test {
protected:
  // The order matters: the directory holds the log and is handed to the name server, and the
  // server must be up before its address goes into the manager's options. Passing true to
  // runManager lets set-up go on to register the factories.
  static void SetUpTestSuite() {
    s_dir = std::make_unique<TempDir>("manager-test");
    s_names = std::make_unique<NameServer>(s_dir->path());
    const std::string nameservers = s_names->nameserversOption();
    const std::string log = "logger.file_name:" + (s_dir->path() / "rtc%p.log").string();
    // Cases remove their last component while later ones still need the manager, so
    // shutdown_on_nortcs is switched off.
    Argv args({"manager-test", "-o", nameservers, "-o", "corba.endpoints:127.0.0.1:", "-o", log,
               "-o", "manager.shutdown_on_nortcs:NO", "-o", "exec_cxt.periodic.rate:200"});
    s_manager = RTC::Manager::init(args.argc(), args.argv());
    s_manager->activateManager();
    s_manager->runManager(true);
    coil::Properties many = profile("Test", "0");
    ASSERT_TRUE(s_manager->registerFactory(many, createTest, destroyTest));
    coil::Properties single = profile("Single", "1");
    ASSERT_TRUE(s_manager->registerFactory(single, createTest, destroyTest));
  }

  // Goes in reverse of set-up: the manager stops while its name server can still answer, and the
  // directory goes last because both used it.
  static void TearDownTestSuite() {
    s_manager->shutdown();
    s_names.reset();
    s_dir.reset();
  }

  void SetUp() override { g_failInitialize = false; }

  // Destroys every component left by a test, through the same path as a remote exit().
  void TearDown() override {
    for (RTC::RTObject_impl* comp : s_manager->getComponents()) {
      // The _var releases its reference when it goes out of scope, so it is given a duplicate of
      // its own.
      RTC::RTObject_var ref = RTC::RTObject::_duplicate(comp->getObjRef());
      ref->exit();
    }
    // Removal finishes after exit() returns; without this wait a leftover could shift the next
    // case's instance numbers and component counts.
    waitUntil([] { return s_manager->getComponents().empty(); }, 10s);
  }

  static bool bound(const std::string& instance) {
    try {
      // The suffix closes the number, so looking for "Test1" does not match "Test10.rtc".
      return s_names->list(host() + ".host_cxt").find(instance + ".rtc") != std::string::npos;
    } catch (const std::exception&) {
      return false;  // not even the host context exists yet
    }
  }

  static std::unique_ptr<TempDir> s_dir;
  static std::unique_ptr<NameServer> s_names;
  static RTC::Manager* s_manager;
};

std::unique_ptr<TempDir> ManagerTest::s_dir;
std::unique_ptr<NameServer> ManagerTest::s_names;
RTC::Manager* ManagerTest::s_manager = nullptr;

TEST_F(ManagerTest, InitTwiceReturnsTheSameManager) {
  char program[] = "again";
  char option[] = "-o";
  // Differs from the address used in set-up, so the second check shows that a repeated init leaves
  // the configuration as it was.
  char value[] = "corba.nameservers:127.0.0.1:1";
  char* argv[] = {program, option, value, nullptr};
  EXPECT_EQ(RTC::Manager::init(3, argv), s_manager);
  EXPECT_EQ(s_manager->getConfig().getProperty("corba.nameservers"), s_names->address());
}

TEST_F(ManagerTest, RegisterFactoryRefusesMissingIdAndDuplicates) {
  coil::Properties noId;
  noId.setProperty("type_name", "NoId");
  EXPECT_FALSE(s_manager->registerFactory(noId, createTest, destroyTest));
  // "Test" was already registered during set-up, so the same id must be refused.
  coil::Properties again = profile("Test", "0");
  EXPECT_FALSE(s_manager->registerFactory(again, createTest, destroyTest));
}

TEST_F(ManagerTest, NamesInstancesWithTheLowestFreeNumberAndBindsThem) {
  RTC::RTObject_impl* first = s_manager->createComponent("Test");
  RTC::RTObject_impl* second = s_manager->createComponent("Test");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(first->getInstanceName(), "Test0");
  EXPECT_STREQ(second->getInstanceName(), "Test1");
  EXPECT_TRUE(bound("Test0"));
  EXPECT_TRUE(bound("Test1"));

  RTC::RTObject_var ref = RTC::RTObject::_duplicate(first->getObjRef());
  // Read before exit(), since the destruction may happen on another thread at any moment after it.
  const int destroyedBefore = g_destroyed;
  EXPECT_EQ(ref->exit(), RTC::RTC_OK);
  // The name goes before exit() returns; the object goes on the manager's thread.
  EXPECT_FALSE(bound("Test0"));
  ASSERT_TRUE(waitUntil([&] { return g_destroyed == destroyedBefore + 1; }, 10s));
  EXPECT_EQ(s_manager->getComponents().size(), 1u);

  RTC::RTObject_impl* third = s_manager->createComponent("Test");
  ASSERT_NE(third, nullptr);
  // Test1 is still alive, so the freed number 0 is used again instead of moving on to 2.
  EXPECT_STREQ(third->getInstanceName(), "Test0");
}

TEST_F(ManagerTest, CreationFailuresLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::string args;
    bool failInitialize;
    bool madeObject;  // whether the factory's create ran, so destroy must run too
  };
  const Case cases[] = {
      {"unknown type", "NoSuchType", false, false},
      {"failing onInitialize", "Test", true, true},
      {"unknown execution context", "Test?exec_cxt.periodic.type=NoSuchContext", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_failInitialize = c.failInitialize;
    const int destroyedBefore = g_destroyed;
    EXPECT_EQ(s_manager->createComponent(c.args.c_str()), nullptr);
    // Checked without waiting: a failed creation must have destroyed its object before
    // createComponent returns. The unknown type adds 0, the other two cases add 1 each.
    EXPECT_EQ(g_destroyed, destroyedBefore + (c.madeObject ? 1 : 0));
    EXPECT_TRUE(s_manager->getComponents().empty());
    // With no other component present, the failed one would have been numbered 0, so this is the
    // name to look for.
    EXPECT_FALSE(bound("Test0"));
  }
}

TEST_F(ManagerTest, MaxInstanceIsHonoured) {
  ASSERT_NE(s_manager->createComponent("Single"), nullptr);
  EXPECT_EQ(s_manager->createComponent("Single"), nullptr);
  EXPECT_EQ(s_manager->getComponents().size(), 1u);
}

TEST_F(ManagerTest, RemoteExitFinalizesOnceAndRefusesASecondExit) {
  RTC::RTObject_impl* comp = s_manager->createComponent("Test");
  ASSERT_NE(comp, nullptr);
  RTC::RTObject_var ref = RTC::RTObject::_duplicate(comp->getObjRef());
  RTC::ExecutionContextList_var owned = ref->get_owned_contexts();
  ASSERT_EQ(owned->length(), 1u);
  // Taken while the component is alive, so that its context can still be called after the
  // component has gone.
  RTC::ExecutionContext_var ec = RTC::ExecutionContext::_duplicate(owned[0]);
  const int finalizedBefore = g_finalized;
  const int destroyedBefore = g_destroyed;
  EXPECT_EQ(ref->exit(), RTC::RTC_OK);
  // No wait here either: onFinalize has to run before exit() returns, unlike the destruction
  // checked further down.
  EXPECT_EQ(g_finalized, finalizedBefore + 1);
  // Until the manager has destroyed it, a second exit() is answered, and refused.
  try {
    EXPECT_NE(ref->exit(), RTC::RTC_OK);
  } catch (const CORBA::OBJECT_NOT_EXIST&) {
    // Already gone: just as good.
  }
  ASSERT_TRUE(waitUntil([] { return s_manager->getComponents().empty(); }, 10s));
  // Looks again after removal, as neither the second exit() nor the clean-up may finalize the
  // component twice.
  EXPECT_EQ(g_finalized, finalizedBefore + 1);
  // Destroyed only once its servants are gone; the process goes on, and peers show the
  // component as a dead entry.
  ASSERT_TRUE(waitUntil([&] { return g_destroyed == destroyedBefore + 1; }, 10s));
  // The client still holds both references, yet they do not keep the servants alive: component and
  // context must each report that they no longer exist.
  EXPECT_THROW(RTC::ComponentProfile_var p = ref->get_component_profile(), CORBA::OBJECT_NOT_EXIST);
  EXPECT_THROW(ec->get_component_state(ref), CORBA::OBJECT_NOT_EXIST);
}

}  // namespace
