// SPDX-License-Identifier: Apache-2.0
// A manager asked to stop before main runs it: the blocking run returns instead of waiting.
#include <Argv.h>
#include <TempDir.h>
#include <WaitUntil.h>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using namespace tolvan::test;

namespace {

constexpr std::chrono::seconds FactDeadline{60};

std::atomic<int> g_destroyed{0};

RTC::RTObject_impl* createTest(RTC::Manager* manager) {
  return new RTC::DataFlowComponentBase(manager);
}
void destroyTest(RTC::RTObject_impl* rtc) {
  ++g_destroyed;
  delete rtc;
}

// One manager per process, so this binary holds only this case.
TEST(ManagerTerminate, BlockingRunReturnsWhenTerminateCameFirst) {
  TempDir dir("manager-terminate");
  Argv args({"manager-terminate-test", "-o", "naming.enable:NO", "-o", "corba.endpoints:127.0.0.1:",
             "-o", "logger.file_name:" + (dir.path() / "rtc%p.log").string()});
  RTC::Manager* manager = RTC::Manager::init(args.argc(), args.argv());
  ASSERT_TRUE(manager->activateManager());
  coil::Properties profile;
  profile.setProperty("implementation_id", "Test");
  ASSERT_TRUE(manager->registerFactory(profile, createTest, destroyTest));
  ASSERT_NE(manager->createComponent("Test"), nullptr);

  // As set-up code may, before main gets to run the manager; the stop is served at once.
  manager->terminate();
  ASSERT_TRUE(waitUntil([] { return g_destroyed == 1; }, FactDeadline));

  auto returned = std::make_shared<std::promise<void>>();
  std::future<void> done = returned->get_future();
  std::thread([manager, returned] {
    manager->runManager(false);
    returned->set_value();
  }).detach();  // left behind only if the test fails
  EXPECT_EQ(done.wait_for(FactDeadline), std::future_status::ready)
      << "runManager(false) did not return after the manager had stopped";
}

}  // namespace
