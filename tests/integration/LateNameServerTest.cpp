// SPDX-License-Identifier: Apache-2.0
// A name server that starts after the component still gets its name (naming.update.*).
#include <Argv.h>
#include <NameServer.h>
#include <TempDir.h>
#include <WaitUntil.h>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using namespace tolvan::test;

namespace {

// Runs one manager with two name server addresses, where only the first has a server behind it
// when the component is created. The early server must list the name straight away; the late one
// is then started on its port and polled until the name turns up there too. Shutdown must take the
// name out of both, so both servers stay up until the last check.
RTC::RTObject_impl* createPlain(RTC::Manager* manager) {
  return new RTC::DataFlowComponentBase(manager);
}
void destroyPlain(RTC::RTObject_impl* rtc) {
  delete rtc;
}

std::string hostContext() {
  // Zero-filled, with the last byte never written, so the text stays terminated even if the host
  // name is cut short.
  char name[256] = {};
  ::gethostname(name, sizeof(name) - 1);
  const std::string text = name;
  // Keeps what comes before the first dot: "node7.lab" gives "node7.host_cxt". Without a dot, find
  // returns npos and substr keeps the whole name.
  return text.substr(0, text.find('.')) + ".host_cxt";
}

bool lists(const NameServer& names, const std::string& entry) {
  try {
    return names.list(hostContext()).find(entry) != std::string::npos;
  } catch (const std::exception&) {
    return false;  // the host context is not there yet
  }
}

TEST(LateNameServer, GetsTheNamesOfComponentsMadeBeforeItCameUp) {
  TempDir dir("late-names");
  NameServer early(dir.path());
  // Picked before the manager starts, because the address has to be in its options while nothing
  // is served there yet.
  const int latePort = freeLoopbackPort();
  Argv args({"late-names-test", "-o",
             "corba.nameservers:" + early.address() + ",127.0.0.1:" + std::to_string(latePort),
             "-o", "corba.endpoints:127.0.0.1:", "-o",
             "logger.file_name:" + (dir.path() / "rtc%p.log").string(), "-o",
             "naming.update.interval:0.1"});
  RTC::Manager* manager = RTC::Manager::init(args.argc(), args.argv());
  manager->activateManager();
  manager->runManager(true);
  coil::Properties profile;
  profile.setProperty("implementation_id", "Plain");
  profile.setProperty("type_name", "Plain");
  ASSERT_TRUE(manager->registerFactory(profile, createPlain, destroyPlain));
  ASSERT_NE(manager->createComponent("Plain"), nullptr);
  EXPECT_TRUE(lists(early, "Plain0.rtc"));

  NameServer late(dir.path(), latePort);
  // Binding here waits for a periodic naming update, every 0.1 by the options above, so the check
  // polls instead of looking once.
  EXPECT_TRUE(waitUntil([&] { return lists(late, "Plain0.rtc"); }, 10s));

  // Names bound late are unbound at shutdown like the others.
  manager->shutdown();
  EXPECT_FALSE(lists(early, "Plain0.rtc"));
  EXPECT_FALSE(lists(late, "Plain0.rtc"));
}

}  // namespace
