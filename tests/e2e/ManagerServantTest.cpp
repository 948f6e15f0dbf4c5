// SPDX-License-Identifier: Apache-2.0
// The manager as a peer: a TolvanComp's RTM::Manager asked, as the ecosystem's tools ask it, to
// show itself, create and delete components, refuse what it must, and keep master and slaves.
#include "E2eFixture.h"

#include <NameServer.h>
#include <OrbFixture.h>
#include <Sanitizers.h>
#include <WaitUntil.h>

#include <Manager.hh>
#include <RTC.hh>
#include <omniORB4/omniORB.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace tolvan::e2e {
namespace {

using test::ChildProcess;
using test::describeStatus;
using test::exitedWith;

std::string stringOf(const SDOPackage::NVList& list, const std::string& name) {
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const char* value = nullptr;
    if (name == list[i].name.in() && (list[i].value >>= value)) {
      return value;
    }
  }
  return "<missing>";
}

std::set<std::string> namesOf(const SDOPackage::NVList& list) {
  std::set<std::string> names;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    names.insert(list[i].name.in());
  }
  return names;
}

// Resident set size of a process, in KiB.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

class ManagerServantTest : public E2eFixture {
protected:
  void SetUp() override {
    E2eFixture::SetUp();
    test::TestOrb::instance();
    m_masterPort = test::freeLoopbackPort();
  }

  std::string masterAddress() const { return "127.0.0.1:" + std::to_string(m_masterPort); }

  /// TolvanComp as the master, on the private master address, its names refreshed often.
  ChildProcess& startMaster(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"-d", "-o", "corba.master_manager:" + masterAddress(), "-o",
                                  "naming.update.interval:0.2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return startBoundComponent(args);
  }

  /// A process that is not the master, registering with it; its component named by format.
  ChildProcess& startSlave(const std::string& format) {
    return startComponent({"-o", "corba.master_manager:" + masterAddress(), "-o",
                           "naming.formats:" + format});
  }

  RTM::Manager_var managerAt(const std::string& address) {
    CORBA::Object_var obj = test::TestOrb::instance().orb()->string_to_object(
        ("corbaloc::" + address + "/manager").c_str());
    omniORB::setClientCallTimeout(obj, 20000);
    return RTM::Manager::_unchecked_narrow(obj);
  }

  RTM::Manager_var master() { return managerAt(masterAddress()); }

  std::string path(const std::string& instance) const {
    return shortHostName() + ".host_cxt/" + instance + ".rtc";
  }

  bool bound(const std::string& namePath) {
    return runTool(Programs::rtcCtl, {"show", namePath}).exitCode() == 0;
  }

  std::string logText(const ChildProcess& component) const {
    std::ifstream in(tmp() / ("rtc" + std::to_string(component.pid()) + ".log"));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  int m_masterPort = 0;
};

// The first component keeps printing while a second one, created remotely, prints a sender's
// lines; deleting it prints what it accepted and unbinds it; deleting the last ends the process.
TEST_F(ManagerServantTest, CreatesPrintsAndDeletesASecondComponentThenEndsWithTheLast) {
  ChildProcess& component = startMaster();
  ASSERT_FALSE(HasFailure());
  RTM::Manager_var manager = master();
  ASSERT_FALSE(CORBA::is_nil(manager));

  RTC::RTObject_var second = manager->create_component("Tolvan");
  ASSERT_FALSE(CORBA::is_nil(second));
  RTC::ComponentProfile_var profile = second->get_component_profile();
  EXPECT_STREQ(profile->instance_name.in(), "Tolvan1");
  ASSERT_TRUE(bound(path("Tolvan1")));
  RTC::RTCList_var components = manager->get_components();
  EXPECT_EQ(components->length(), 2U);
  RTC::ComponentProfileList_var profiles = manager->get_component_profiles();
  ASSERT_EQ(profiles->length(), 2U);
  EXPECT_STREQ(profiles[0].instance_name.in(), "Tolvan0");

  // Two banners, then each component's lines as they come.
  std::string expected = bannerText() + bannerText();
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
  ToolRun send = runTool(Programs::rtcSend, {"--activate", path("Tolvan1"), "to one"});
  ASSERT_EQ(send.exitCode(), 0) << send.describe();
  expected += "to one\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
  send = runTool(Programs::rtcSend, {"--activate", componentPath(), "to zero"});
  ASSERT_EQ(send.exitCode(), 0) << send.describe();
  expected += "to zero\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);

  // What it accepted is printed by the time its deletion returns.
  send = runTool(Programs::rtcSend, {path("Tolvan1"), "last words"});
  ASSERT_EQ(send.exitCode(), 0) << send.describe();
  EXPECT_EQ(manager->delete_component("Tolvan1"), RTC::RTC_OK);
  expected += "last words\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);
  EXPECT_FALSE(bound(path("Tolvan1")));
  EXPECT_EQ(manager->delete_component("Tolvan1"), RTC::BAD_PARAMETER);
  components = manager->get_components();
  EXPECT_EQ(components->length(), 1U);

  EXPECT_EQ(manager->delete_component("Tolvan0"), RTC::RTC_OK);
  const std::optional<int> status = component.waitForExit(FactDeadline);
  ASSERT_TRUE(status) << "the process did not end with its last component";
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
}

// What the tree tools read on every listing of a manager, and the operations that only answer.
TEST_F(ManagerServantTest, AnswersWhatTheToolsReadAndIsBoundAsTheMaster) {
  startMaster();
  ASSERT_FALSE(HasFailure());
  RTM::Manager_var manager = master();
  ASSERT_FALSE(CORBA::is_nil(manager));
  EXPECT_TRUE(manager->is_master());

  RTM::ManagerProfile_var profile = manager->get_profile();
  const std::set<std::string> keys = namesOf(profile->properties);
  for (const char* key :
       {"name", "instance_name", "pid", "naming_formats", "modules.load_path", "modules.preload",
        "modules.init_func_suffix", "modules.init_func_prefix", "modules.abs_path_allowed",
        "modules.download_allowed", "components.precreate", "os.name", "os.release",
        "os.version", "os.arch", "os.hostname"}) {
    EXPECT_EQ(keys.count(key), 1U) << key;
  }
  EXPECT_EQ(stringOf(profile->properties, "name"), "manager");
  EXPECT_EQ(stringOf(profile->properties, "modules.download_allowed"), "NO");

  RTM::ModuleProfileList_var modules = manager->get_loaded_modules();
  EXPECT_EQ(modules->length(), 0U);
  modules = manager->get_loadable_modules();
  EXPECT_EQ(modules->length(), 0U);
  RTM::ModuleProfileList_var factories = manager->get_factory_profiles();
  ASSERT_EQ(factories->length(), 1U);
  EXPECT_EQ(stringOf(factories[0].properties, "implementation_id"), "Tolvan");
  EXPECT_EQ(factories[0].properties.length(), 11U);

  RTM::NVList_var config = manager->get_configuration();
  EXPECT_EQ(stringOf(config.in(), "corba.master_manager"), masterAddress());
  EXPECT_EQ(manager->load_module("Tolvan.so", ""), RTC::UNSUPPORTED);
  EXPECT_EQ(manager->unload_module("Tolvan.so"), RTC::UNSUPPORTED);
  EXPECT_EQ(manager->fork(), RTC::UNSUPPORTED);
  EXPECT_EQ(manager->restart(), RTC::UNSUPPORTED);
  CORBA::Object_var service = manager->get_service("anything");
  EXPECT_TRUE(CORBA::is_nil(service));
  RTM::ManagerList_var peers = manager->get_master_managers();
  EXPECT_EQ(peers->length(), 0U);

  // Bound as kind "mgr" beside the component, and the bound object is this manager.
  const std::string listing = names().list(shortHostName() + ".host_cxt");
  EXPECT_NE(listing.find("manager.mgr"), std::string::npos) << listing;
}

// Each refusal gives nil (or BAD_PARAMETER) and one log line, binds nothing, and the process
// goes on serving.
TEST_F(ManagerServantTest, RefusesHostileRequestsWithOneLogLineEach) {
  ChildProcess& component = startMaster();
  ASSERT_FALSE(HasFailure());
  RTM::Manager_var manager = master();
  ASSERT_FALSE(CORBA::is_nil(manager));

  const std::string huge(1 << 20, 'T');
  const std::vector<std::string> refusedCreates = {
      "",
      huge,
      "Nope",
      "Tolvan?instance_name=Tolvan0",
      "Tolvan?instance_name=a/b",
      "Tolvan?instance_name=a.rtc",
      "Tolvan?instance_name=",
      "Tolvan?instance_name=" + huge,
      "Tolvan?instance_name=line\nbreak",
      "Tolvan?port.max_connections=100000",
      "Tolvan?manager.modules.load_path=/tmp",
      "Tolvan?exec_cxt.periodic.rate=fast",
      "Tolvan?exec_cxt.periodic.rate=-5",
      "Tolvan?exec_cxt.periodic.type=NoSuchKind",
      "Tolvan?instance_name",
  };
  for (const std::string& args : refusedCreates) {
    SCOPED_TRACE(args.substr(0, 60));
    RTC::RTObject_var made = manager->create_component(args.c_str());
    EXPECT_TRUE(CORBA::is_nil(made));
  }
  for (const std::string& name : {std::string(), huge, std::string("Tolvan9"),
                                  std::string("\x1b[2J")}) {
    EXPECT_EQ(manager->delete_component(name.c_str()), RTC::BAD_PARAMETER);
  }
  struct Setting {
    const char* key;
    const char* value;
    RTC::ReturnCode_t expected;
  };
  for (const Setting& setting : {Setting{"corba.endpoints", "0.0.0.0:", RTC::BAD_PARAMETER},
                                 Setting{"manager.modules.load_path", "/tmp", RTC::BAD_PARAMETER},
                                 Setting{"port.max_connections", "100000", RTC::BAD_PARAMETER},
                                 Setting{"manager.max_components", "100000", RTC::BAD_PARAMETER},
                                 Setting{"logger.log_level", "LOUD", RTC::BAD_PARAMETER},
                                 Setting{"naming.update.interval", "0", RTC::BAD_PARAMETER},
                                 Setting{"logger.log_level", "DEBUG", RTC::RTC_OK},
                                 Setting{"naming.update.rebind", "YES", RTC::RTC_OK}}) {
    SCOPED_TRACE(setting.key);
    EXPECT_EQ(manager->set_configuration(setting.key, setting.value), setting.expected);
  }
  RTM::NVList_var config = manager->get_configuration();
  EXPECT_EQ(stringOf(config.in(), "logger.log_level"), "DEBUG");
  EXPECT_EQ(stringOf(config.in(), "corba.endpoints"), "127.0.0.1:");

  // A name that is fine is still made: the process serves on, and one component more is there.
  RTC::RTObject_var named = manager->create_component("Tolvan?instance_name=Second");
  ASSERT_FALSE(CORBA::is_nil(named));
  EXPECT_TRUE(bound(path("Second")));
  const std::string listing = names().list(shortHostName() + ".host_cxt");
  EXPECT_EQ(listing.find("Tolvan1"), std::string::npos) << listing;

  const std::string log = logText(component);
  std::size_t createRefusals = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    createRefusals += line.find("cannot create") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(createRefusals, refusedCreates.size()) << log;
  EXPECT_EQ(log.find("\x1b"), std::string::npos) << "a peer's control bytes reached the log";
  EXPECT_LT(log.size(), 64U * 1024U) << "a peer's long names reached the log whole";
}

// A thousand creations: the bound holds, and creating and deleting the bound's worth again and
// again does not grow the process.
TEST_F(ManagerServantTest, AThousandCreationsStopAtTheBoundAndDeletionGivesTheMemoryBack) {
  ChildProcess& component = startMaster({"-o", "manager.max_components:16"});
  ASSERT_FALSE(HasFailure());
  RTM::Manager_var manager = master();
  ASSERT_FALSE(CORBA::is_nil(manager));

  const auto fillAndEmpty = [&](int calls) {
    int made = 0;
    for (int i = 0; i < calls; ++i) {
      RTC::RTObject_var comp = manager->create_component("Tolvan");
      made += CORBA::is_nil(comp) ? 0 : 1;
    }
    RTC::ComponentProfileList_var profiles = manager->get_component_profiles();
    for (CORBA::ULong i = 0; i < profiles->length(); ++i) {
      const std::string name = profiles[i].instance_name.in();
      if (name != "Tolvan0") {
        EXPECT_EQ(manager->delete_component(name.c_str()), RTC::RTC_OK) << name;
      }
    }
    return made;
  };
  EXPECT_EQ(fillAndEmpty(1000), 15);
  ASSERT_TRUE(test::waitUntil([&] { return RTC::RTCList_var(manager->get_components())->length() == 1U; },
                              FactDeadline, 50ms));
  const long afterFirst = residentKiB(component.pid());
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(fillAndEmpty(15), 15);
  }
  ASSERT_TRUE(test::waitUntil([&] { return RTC::RTCList_var(manager->get_components())->length() == 1U; },
                              FactDeadline, 50ms));
  const long afterMore = residentKiB(component.pid());
  if (!test::UnderAddressSanitizer) {  // its quarantine holds what was freed
    EXPECT_LT(afterMore - afterFirst, 4096) << afterFirst << " KiB, then " << afterMore << " KiB";
  }
  RTC::RTObject_var last = manager->create_component("Tolvan");
  EXPECT_FALSE(CORBA::is_nil(last)) << "the deleted components still count against the bound";
}

// Two slaves register with the master and leave: one by its stop, one killed (dropped at the
// master's next refresh); one that hangs neither holds the listing nor stays listed.
TEST_F(ManagerServantTest, SlavesRegisterAndLeaveAndADeadOrHangingOneIsDropped) {
  startMaster();
  ASSERT_FALSE(HasFailure());
  RTM::Manager_var manager = master();
  ASSERT_FALSE(CORBA::is_nil(manager));
  ChildProcess& first = startSlave("one.host_cxt/%n.rtc");
  ChildProcess& second = startSlave("two.host_cxt/%n.rtc");
  ChildProcess& third = startSlave("three.host_cxt/%n.rtc");
  const auto slaveCount = [&] { return RTM::ManagerList_var(manager->get_slave_managers())->length(); };
  ASSERT_TRUE(test::waitUntil([&] { return slaveCount() == 3U; }, FactDeadline, 50ms))
      << slaveCount();

  // Each slave answers as a manager, with its own component; none is listed twice, none is
  // the master itself.
  RTM::ManagerList_var slaves = manager->get_slave_managers();
  for (CORBA::ULong i = 0; i < slaves->length(); ++i) {
    omniORB::setClientCallTimeout(slaves[i], 20000);
    EXPECT_FALSE(slaves[i]->is_master());
    RTC::RTCList_var comps = slaves[i]->get_components();
    EXPECT_EQ(comps->length(), 1U);
    EXPECT_FALSE(slaves[i]->_is_equivalent(manager.in()));
    // A cycle back to the master, and the slave itself, are refused.
    EXPECT_EQ(slaves[i]->add_slave_manager(manager.in()), RTC::BAD_PARAMETER);
    EXPECT_EQ(slaves[i]->add_slave_manager(slaves[i].in()), RTC::BAD_PARAMETER);
  }
  EXPECT_EQ(manager->add_slave_manager(manager.in()), RTC::BAD_PARAMETER);
  EXPECT_EQ(manager->add_master_manager(slaves[0].in()), RTC::BAD_PARAMETER);

  const std::optional<int> left = first.stop(SIGTERM, FactDeadline);
  ASSERT_TRUE(left);
  EXPECT_TRUE(exitedWith(*left, 0)) << describeStatus(*left);
  EXPECT_EQ(slaveCount(), 2U) << "a slave that stopped in order is still listed";

  ASSERT_TRUE(second.stop(SIGKILL, FactDeadline));
  EXPECT_TRUE(test::waitUntil([&] { return slaveCount() == 1U; }, FactDeadline, 50ms))
      << "a killed slave stays listed";

  ASSERT_EQ(::kill(third.pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  RTM::ManagerProfile_var profile = manager->get_profile();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the master waited for a slave";
  EXPECT_TRUE(test::waitUntil([&] { return slaveCount() == 0U; }, FactDeadline, 50ms))
      << "a hanging slave stays listed";
  ::kill(third.pid(), SIGCONT);
}

// A slave that has died is listed, until the master's next refresh drops it, as a manager that
// does not answer: it has no name or process to show.
TEST_F(ManagerServantTest, RtcCtlListsASlaveThatDiedAsNotAnswering) {
  startMaster({"-o", "naming.update.interval:600"});
  ASSERT_FALSE(HasFailure());
  ChildProcess& slave = startSlave("two.host_cxt/%n.rtc");
  RTM::Manager_var manager = master();
  ASSERT_TRUE(test::waitUntil([&] { return RTM::ManagerList_var(manager->get_slave_managers())->length() == 1U; },
                              FactDeadline, 50ms));
  ASSERT_TRUE(slave.stop(SIGKILL, FactDeadline));

  const ToolRun list = runTool(Programs::rtcCtl, {"list"});
  ASSERT_EQ(list.exitCode(), 0) << list.describe();
  EXPECT_TRUE(std::regex_search(list.out, std::regex("\n  slave manager: does not answer \\(")))
      << list.out;
}

// A master whose address is taken says so on standard error before any banner, and ends.
TEST_F(ManagerServantTest, AMasterWhosePortIsTakenSaysSoAndDoesNotStart) {
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(m_masterPort));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);

  ChildProcess& component =
      startComponent({"-d", "-o", "corba.master_manager:" + masterAddress()});
  const std::optional<int> status = component.waitForExit(FactDeadline);
  ::close(taken);
  ASSERT_TRUE(status) << "a master without its address kept running";
  EXPECT_TRUE(exitedWith(*status, 1)) << describeStatus(*status);
  const std::string err = component.stderrText();
  EXPECT_NE(err.find(masterAddress()), std::string::npos) << err;
  EXPECT_EQ(err.find("Tolvan Component"), std::string::npos) << err;
  EXPECT_FALSE(componentBound());
}

// Without a master, a process starts as before; with -a it has no manager to ask at all.
TEST_F(ManagerServantTest, NoMasterIsNoErrorAndMinusAServesNoManager) {
  ChildProcess& alone =
      startBoundComponent({"-o", "corba.master_manager:" + masterAddress()});
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(alone.stderrText(), bannerText());
  ASSERT_TRUE(alone.stop(SIGTERM, FactDeadline));

  startBoundComponent({"-d", "-a", "-o", "corba.master_manager:" + masterAddress()});
  ASSERT_FALSE(HasFailure());
  RTM::Manager_var manager = master();
  EXPECT_THROW(manager->get_profile(), CORBA::TRANSIENT);
}

// rtc-ctl on managers: list shows the master with its slave and their components, show a
// manager's profile, create prints a TARGET that works, delete removes it.
TEST_F(ManagerServantTest, RtcCtlListsShowsCreatesAndDeletesThroughTheManager) {
  ChildProcess& component = startMaster();
  ASSERT_FALSE(HasFailure());
  startSlave("two.host_cxt/%n.rtc");
  RTM::Manager_var manager = master();
  ASSERT_TRUE(test::waitUntil([&] { return RTM::ManagerList_var(manager->get_slave_managers())->length() == 1U; },
                              FactDeadline, 50ms));
  const std::string mgr = shortHostName() + ".host_cxt/manager.mgr";
  const std::string mgrTarget = nameServerAddress() + "/" + mgr;

  const ToolRun list = runTool(Programs::rtcCtl, {"list"});
  ASSERT_EQ(list.exitCode(), 0) << list.describe();
  const std::regex listed(mgrTarget + "  manager \\(master\\)\n  Tolvan0  Inactive\n"
                          "  slave manager manager \\(process [0-9]+\\)\n    Tolvan0  Inactive\n");
  EXPECT_TRUE(std::regex_search(list.out, listed)) << list.out;

  const ToolRun show = runTool(Programs::rtcCtl, {"show", mgr});
  ASSERT_EQ(show.exitCode(), 0) << show.describe();
  for (const char* line : {"manager (master)\n", "    os.hostname: ", "  factories: Tolvan\n",
                           "  components:\n    Tolvan0  Inactive\n"}) {
    EXPECT_NE(show.out.find(line), std::string::npos) << line << "\n" << show.out;
  }

  const ToolRun create = runTool(Programs::rtcCtl, {"create", mgr, "Tolvan?instance_name=Viewer"});
  ASSERT_EQ(create.exitCode(), 0) << create.describe();
  EXPECT_EQ(create.out, nameServerAddress() + "/" + path("Viewer") + "\n");
  const ToolRun send = runTool(Programs::rtcSend, {"--activate", path("Viewer"), "seen"});
  ASSERT_EQ(send.exitCode(), 0) << send.describe();
  const std::string expected = bannerText() + bannerText() + "seen\n";
  EXPECT_EQ(waitForStderr(component, expected.size()), expected);

  const ToolRun json = runTool(Programs::rtcCtl, {"--json", "create", mgr, "Tolvan"});
  ASSERT_EQ(json.exitCode(), 0) << json.describe();
  // Viewer took no number: the next one is the lowest free.
  EXPECT_NE(json.out.find("\"instance_name\": \"Tolvan1\""), std::string::npos) << json.out;

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* output;  // on stdout, or on stderr when the status is not 0
  };
  for (const Case& c : {Case{{"delete", mgr, "Viewer"}, 0, "deleted Viewer\n"},
                        Case{{"delete", mgr, "Viewer"}, 2, "has no component 'Viewer'"},
                        Case{{"create", mgr, "Nope"}, 1, "refused to create 'Nope'"},
                        Case{{"create", mgr, "Tolvan?instance_name=Tolvan0"}, 1, "refused"},
                        Case{{"create", shortHostName() + ".host_cxt/none.mgr", "Tolvan"}, 2,
                             "not bound"},
                        Case{{"delete", componentPath(), "Tolvan0"}, 2, "is not a manager"}}) {
    const ToolRun run = runTool(Programs::rtcCtl, c.args);
    EXPECT_EQ(run.exitCode(), c.status) << run.describe();
    EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.output), std::string::npos)
        << run.describe();
  }
  EXPECT_FALSE(bound(path("Viewer")));
}

}  // namespace
}  // namespace tolvan::e2e
