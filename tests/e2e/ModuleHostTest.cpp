// SPDX-License-Identifier: Apache-2.0
// rtc-host: the component as a module (Tolvan.so) loaded at start-up, two components made from
// rtc.conf, each printing what it is sent, and a host that stays up without components.
#include "E2eFixture.h"

#include <NameServer.h>
#include <OrbFixture.h>
#include <WaitUntil.h>

#include <Manager.hh>
#include <omniORB4/omniORB.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tolvan::e2e {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::describeStatus;
using test::exitedWith;

// Runs rtc-host as a child process with a copied Tolvan.so and checks it from outside: through its
// standard error, its log file, the name server, the command-line tools and its manager reference.
// A test first writes a configuration, then starts the host, directly or as a master, and then
// polls, because loading, binding and printing happen in another process at their own pace. The
// helpers share the fixture's temporary folder, where the module copy, the configuration and the
// log lie. File modes and configuration text have to be settled before the start.
class ModuleHostTest : public E2eFixture {
protected:
  /// A load path folder (0755) holding a copy of Tolvan.so, and an rtc.conf that preloads it.
  fs::path writeConfig(const std::string& extra) {
    const fs::path modules = tmp() / "modules";
    fs::create_directory(modules);
    ::chmod(modules.c_str(), 0755);
    // Throws if the copy already exists, so a test can call writeConfig once only. A test that
    // needs other settings rewrites the returned file instead.
    fs::copy_file(TOLVAN_MODULE, modules / "Tolvan.so");
    ::chmod((modules / "Tolvan.so").c_str(), 0644);
    const fs::path conf = tmp() / "host.conf";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before a host is started on it. The extra text is appended as it is and must bring its own
    // line ends.
    std::ofstream(conf) << "manager.modules.load_path: " << modules.string() << "\n"
                        << "manager.modules.preload: Tolvan.so\n"
                        << extra;
    return conf;
  }

  ChildProcess& startHost(const fs::path& conf, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{RTC_HOST,
                                  "-f",
                                  conf.string(),
                                  "-o",
                                  names().nameserversOption(),
                                  "-o",
                                  "corba.endpoints:127.0.0.1:",
                                  "-o",
                                  "logger.file_name:" + (tmp() / "host.log").string()};
    // Appended after the common options, so a test can add settings such as the master address
    // without repeating the name server, endpoint and log arguments.
    argv.insert(argv.end(), extra.begin(), extra.end());
    return startProcess(argv);
  }

  std::string pathOf(const std::string& instance) const {
    return shortHostName() + ".host_cxt/" + instance + ".rtc";
  }

  /// What the host's naming context lists ("" while it has none).
  std::string hostContext() {
    const std::string context = shortHostName() + ".host_cxt";
    try {
      // The root is listed first and the context only once it shows up there, since no context
      // exists before the first binding. An empty result therefore means "nothing seen yet", which
      // pollers can simply try again.
      return names().list().find(context + "/") != std::string::npos ? names().list(context)
                                                                       : std::string();
    } catch (const std::exception&) {
      return {};  // a name server busy or between two bindings: ask again
    }
  }

  // Waits rather than looks once: false means the name did not appear within FactDeadline.
  // Tolvan0, for example, is searched for as "Tolvan0.rtc" in the listing.
  bool bound(const std::string& instance) {
    return test::waitUntil(
        [&] { return hostContext().find(instance + ".rtc") != std::string::npos; },
        FactDeadline, 50ms);
  }

  bool waitForText(ChildProcess& child, const std::string& text) {
    return test::waitUntil([&] { return child.stderrText().find(text) != std::string::npos; },
                           FactDeadline, 50ms);
  }

  std::string hostLog() const {
    // The host creates its log some time after it starts, so a missing file reads as empty text
    // and polling can begin at once.
    return fs::exists(tmp() / "host.log") ? test::readFile(tmp() / "host.log") : std::string();
  }

  /// rtc-host as the master on a private port; its manager, reached there as the tools reach it.
  RTM::Manager_var startMasterHost(const fs::path& conf) {
    const std::string address = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
    // The method returns the manager, so the process is kept here for tests that also need its
    // standard error.
    m_host = &startHost(conf, {"-d", "-o", "corba.master_manager:" + address});
    CORBA::Object_var obj = test::TestOrb::instance().orb()->string_to_object(
        ("corbaloc::" + address + "/manager").c_str());
    omniORB::setClientCallTimeout(obj, 20000);
    // The unchecked narrow asks the remote side nothing. A checked one could need a call to a host
    // that is not listening yet, and would throw before the wait below begins.
    RTM::Manager_var manager = RTM::Manager::_unchecked_narrow(obj);
    // EXPECT is used since ASSERT needs a function returning void. The reference is thus returned
    // even after a timeout, with the failure already recorded.
    EXPECT_TRUE(test::waitUntil(
        [&] {
          try {
            // A real round trip to the host: it throws while nothing answers at the address, which
            // counts as not ready and is tried again.
            return !manager->_non_existent();
          } catch (const CORBA::Exception&) {
            return false;
          }
        },
        FactDeadline, 50ms))
        << hostLog();
    return manager;
  }

  static std::string stringOf(const SDOPackage::NVList& list, const char* name) {
    for (CORBA::ULong i = 0; i < list.length(); ++i) {
      const char* value = nullptr;
      // Extraction succeeds only when the value holds a string, so an entry of another type is
      // passed over. The text still belongs to the list, and returning it as std::string makes a
      // copy.
      if (std::string(name) == list[i].name.in() && (list[i].value >>= value)) {
        return value;
      }
    }
    return "<missing>";
  }

  ChildProcess* m_host = nullptr;  // the last rtc-host startMasterHost started
};

TEST_F(ModuleHostTest, PrecreatedComponentsOfAPreloadedModulePrintAndTheHostOutlivesThem) {
  // Naming the type twice asks for two components, which take the numbers 0 and 1.
  ChildProcess& host = startHost(writeConfig("manager.components.precreate: Tolvan,Tolvan\n"));
  ASSERT_TRUE(bound("Tolvan0")) << hostContext() << hostLog();
  ASSERT_TRUE(bound("Tolvan1")) << hostContext() << hostLog();

  for (const char* instance : {"Tolvan0", "Tolvan1"}) {
    const ToolRun sent =
        runTool(Programs::rtcSend, {"--activate", pathOf(instance), std::string("to ") + instance});
    ASSERT_EQ(sent.exitCode(), 0) << sent.describe();
  }
  ASSERT_TRUE(waitForText(host, "to Tolvan0\n")) << host.stderrText();
  ASSERT_TRUE(waitForText(host, "to Tolvan1\n")) << host.stderrText();
  // Two banners, one a component, both before the lines.
  const std::string err = host.stderrText();
  // Position 0 means the output starts with both banners; a line printed before or between them
  // would move the match or lose it.
  EXPECT_EQ(err.find(bannerText() + bannerText()), 0U) << err;
  EXPECT_NE(hostLog().find("Tolvan.so loaded, init function TolvanInit"), std::string::npos)
      << hostLog();

  for (const char* instance : {"Tolvan0", "Tolvan1"}) {
    const ToolRun exited = runTool(Programs::rtcCtl, {"exit", pathOf(instance)});
    ASSERT_EQ(exited.exitCode(), 0) << exited.describe();
  }
  // Only names ending as components do are looked for, so other entries in the context do not
  // matter.
  ASSERT_TRUE(test::waitUntil([&] { return hostContext().find(".rtc") == std::string::npos; },
                              FactDeadline, 50ms))
      << hostContext();
  // No component left, and still serving: a host ends when it is told to.
  EXPECT_FALSE(host.waitForExit(1s)) << "rtc-host ended with its last component";
  const std::optional<int> status = host.stop(SIGTERM, FactDeadline);
  ASSERT_TRUE(status);
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
}

TEST_F(ModuleHostTest, AHostToldToEndWithItsLastComponentDoes) {
  ChildProcess& host = startHost(writeConfig("manager.components.precreate: Tolvan\n"),
                                 {"-o", "manager.shutdown_on_nortcs:YES"});
  ASSERT_TRUE(bound("Tolvan0")) << hostContext() << hostLog();
  const ToolRun exited = runTool(Programs::rtcCtl, {"exit", pathOf("Tolvan0")});
  ASSERT_EQ(exited.exitCode(), 0) << exited.describe();
  // No signal is sent here: the exit must follow from the last component leaving.
  const std::optional<int> status = host.waitForExit(FactDeadline);
  ASSERT_TRUE(status) << "rtc-host did not end with its last component";
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
}

TEST_F(ModuleHostTest, APreloadThatIsRefusedIsLoggedAndTheHostServesOn) {
  const fs::path conf = writeConfig("manager.components.precreate: Tolvan\n");
  // The module made writable by others: the host must not run it.
  ::chmod((tmp() / "modules" / "Tolvan.so").c_str(), 0666);
  ChildProcess& host = startHost(conf);
  // The failed creation is awaited because it follows from the refused preload, so the refusal can
  // then be checked in the log without another wait.
  ASSERT_TRUE(test::waitUntil(
      [&] { return hostLog().find("could not be created") != std::string::npos; }, FactDeadline,
      50ms))
      << hostLog();
  EXPECT_NE(hostLog().find("is writable by group or others"), std::string::npos) << hostLog();
  EXPECT_EQ(host.stderrText().find("Tolvan Component"), std::string::npos) << host.stderrText();
  EXPECT_FALSE(host.waitForExit(500ms)) << "rtc-host ended: " << host.stderrText();
}

// Its help says what ends it: a creation that fails is logged, not the abort() of TolvanComp.
TEST_F(ModuleHostTest, HelpSaysAFailedCreationIsLoggedWhereTolvanCompSaysItAborts) {
  const ToolRun host = runProcess({RTC_HOST, "--help"});
  ASSERT_EQ(host.exitCode(), 0) << host.describe();
  EXPECT_NE(host.out.find("is said in the log, and the program goes on"), std::string::npos)
      << host.out;
  EXPECT_EQ(host.out.find("abort"), std::string::npos) << host.out;
  const ToolRun own = runProcess({Programs::tolvanComp, "--help"});
  ASSERT_EQ(own.exitCode(), 0) << own.describe();
  EXPECT_NE(own.out.find("(134) after \"Component create failed.\""), std::string::npos)
      << own.out;
}

TEST_F(ModuleHostTest, APeerLoadsTheModuleCreatesAComponentAndUnloadsItWhenItIsGone) {
  // The load path is named and holds Tolvan.so; nothing is preloaded.
  const fs::path conf = writeConfig("");
  // Truncates what writeConfig wrote, which drops the preload line; the folder and the module copy
  // it made are still used.
  std::ofstream(conf, std::ios::trunc) << "manager.modules.load_path: "
                                       << (tmp() / "modules").string() << "\n";
  RTM::Manager_var manager = startMasterHost(conf);

  RTM::ModuleProfileList_var loadable = manager->get_loadable_modules();
  ASSERT_EQ(loadable->length(), 1U);
  EXPECT_EQ(stringOf(loadable[0].properties, "module_file_path"), "Tolvan.so");
  EXPECT_TRUE(CORBA::is_nil(RTC::RTObject_var(manager->create_component("Tolvan"))))
      << "no such type yet";

  // What a peer may not do: call a C library function as the init function, or leave the
  // load path.
  EXPECT_EQ(manager->load_module("Tolvan.so", "system"), RTC::BAD_PARAMETER);
  EXPECT_EQ(manager->load_module("../modules/Tolvan.so", ""), RTC::BAD_PARAMETER);
  EXPECT_EQ(manager->load_module("/bin/true", ""), RTC::BAD_PARAMETER);
  EXPECT_EQ(RTM::ModuleProfileList_var(manager->get_loaded_modules())->length(), 0U);

  ASSERT_EQ(manager->load_module("Tolvan.so", ""), RTC::RTC_OK) << hostLog();
  // The name without its suffix finds the same module and succeeds again, yet the list below must
  // still hold one entry.
  EXPECT_EQ(manager->load_module("Tolvan", ""), RTC::RTC_OK) << "loaded once, however named";
  RTM::ModuleProfileList_var loaded = manager->get_loaded_modules();
  ASSERT_EQ(loaded->length(), 1U);
  // The path is compared in canonical form, so a symbolic link in the temporary folder's path is
  // resolved on the expected side.
  EXPECT_EQ(stringOf(loaded[0].properties, "file_path"),
            fs::canonical(tmp() / "modules" / "Tolvan.so").string());

  RTC::RTObject_var comp = manager->create_component("Tolvan");
  ASSERT_FALSE(comp->_is_nil()) << hostLog();
  ASSERT_TRUE(bound("Tolvan0")) << hostContext() << hostLog();
  const ToolRun sent = runTool(Programs::rtcSend, {"--activate", pathOf("Tolvan0"), "remote"});
  ASSERT_EQ(sent.exitCode(), 0) << sent.describe();
  EXPECT_TRUE(waitForText(*m_host, "remote\n")) << m_host->stderrText();
  // While Tolvan0 exists the module's code is in use, so unloading is refused and the module stays
  // loaded.
  EXPECT_EQ(manager->unload_module("Tolvan.so"), RTC::PRECONDITION_NOT_MET);

  ASSERT_EQ(manager->delete_component("Tolvan0"), RTC::RTC_OK);
  // Unloaded once the component has been destroyed, which may take its factory a moment.
  EXPECT_TRUE(test::waitUntil([&] { return manager->unload_module("Tolvan.so") == RTC::RTC_OK; },
                              FactDeadline, 50ms))
      << hostLog();
  EXPECT_EQ(RTM::ModuleProfileList_var(manager->get_loaded_modules())->length(), 0U);
  EXPECT_TRUE(CORBA::is_nil(RTC::RTObject_var(manager->create_component("Tolvan"))))
      << "its factory went with it";
  EXPECT_EQ(manager->unload_module("Tolvan.so"), RTC::BAD_PARAMETER);
}

TEST_F(ModuleHostTest, APeerCannotLoadFromTheDefaultLoadPath) {
  const fs::path conf = tmp() / "default.conf";
  // Creates an empty file, so the host has a configuration to read but no load path named in it.
  std::ofstream(conf) << "";
  RTM::Manager_var manager = startMasterHost(conf);
  EXPECT_EQ(manager->load_module("Tolvan.so", ""), RTC::BAD_PARAMETER);
  // BAD_PARAMETER is also the answer to other refusals, so the log is what shows that the unnamed
  // load path was the reason.
  EXPECT_NE(hostLog().find("none is named (the default ./)"), std::string::npos) << hostLog();
}

}  // namespace
}  // namespace tolvan::e2e
