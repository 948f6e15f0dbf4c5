// SPDX-License-Identifier: Apache-2.0
// The component-module loader: what it loads, each rule that refuses a file, and unloading.
#include "manager/ModuleLoader.h"
#include "util/Logger.h"

#include <ChildProcess.h>
#include <TempDir.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {
using RTC::detail::LoadedModule;
using RTC::detail::ModuleInitResult;
using RTC::detail::ModuleLoader;
using RTC::detail::ModuleOrigin;
using RTC::detail::ModuleSettings;
using RTC::detail::ModuleStatus;
namespace fs = std::filesystem;

// The folder the build puts the test modules in. Tests work on copies, because they change modes
// and owners and add files next to them.
const fs::path BuiltModules = TOLVAN_TEST_MODULES_DIR;

/// A load path folder of its own (0700, as mkdtemp makes it) holding copies of the test
/// modules, a log file, and a loader over that folder.
class ModuleLoaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directory(m_dir / "modules");
    // Set explicitly because create_directory follows the umask: with 002 the folder would be
    // group-writable, and the loader would refuse everything in it.
    fs::permissions(m_dir / "modules", fs::perms::owner_all);
    for (const char* name : {"CountingModule.so", "NoInitModule.so"}) {
      install(BuiltModules / name, name);
    }
    coil::Properties log;
    log.setProperty("logger.file_name", (m_dir / "test.log").string());
    log.setProperty("logger.log_level", "INFO");
    // The logger is one instance for the whole process, so it is pointed at this test's file here
    // and closed again in TearDown, before m_dir goes away. The tests read the reasons for a
    // refusal from that file.
    RTC::detail::Logger::instance().configure(log);
  }
  void TearDown() override { RTC::detail::Logger::instance().close(); }

  /// Copies from into the load path folder as name, mode 0644.
  fs::path install(const fs::path& from, const std::string& name) {
    const fs::path to = modules() / name;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // A copy can take over the mode of the built file, and a group-writable one would be refused,
    // so the mode is fixed here.
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
    return to;
  }

  fs::path modules() const { return m_dir / "modules"; }

  // Settings under which a remote request may load: a directory that counts as named by the
  // configuration. The DefaultLoadPath row shows the refusal without that.
  ModuleSettings namedPath() const {
    ModuleSettings settings;
    settings.loadPath = {modules().string()};
    settings.loadPathNamed = true;
    return settings;
  }

  /// An init runner that calls the init function and reports one factory of type "Counting".
  ModuleLoader::InitRunner runner() {
    // The function refers to the fixture through this, so it must not outlive the test. The
    // module's init function really runs, with a null manager.
    return [this](RTC::ModuleInitProc init) {
      ++m_inits;
      init(nullptr);
      return ModuleInitResult{true, {"Counting"}, {}};
    };
  }

  std::string log() { return tolvan::test::readFile(m_dir / "test.log"); }

  tolvan::test::TempDir m_dir{"module-loader"};
  // How often the init function was run, which tells a real load from one that was refused or
  // already done.
  int m_inits = 0;
};

TEST_F(ModuleLoaderTest, LoadsByFileNameOnceAndUnloadsWhenNothingUsesIt) {
  ModuleLoader loader(namedPath());
  // With an empty init function name the loader derives one from the file name: CountingModule.so
  // gives CountingModuleInit.
  EXPECT_EQ(loader.load("CountingModule.so", "", ModuleOrigin::Remote, runner()),
            ModuleStatus::Loaded);
  EXPECT_EQ(m_inits, 1);
  // The same file again, by another spelling: nothing loaded twice.
  EXPECT_EQ(loader.load("CountingModule", "", ModuleOrigin::Remote, runner()),
            ModuleStatus::AlreadyLoaded);
  EXPECT_EQ(m_inits, 1);

  const auto loaded = loader.loaded();
  ASSERT_EQ(loaded.size(), 1U);
  // The loader records the resolved path, so different spellings of a file lead to the same entry.
  EXPECT_EQ(loaded[0].filePath, fs::canonical(modules() / "CountingModule.so").string());
  EXPECT_EQ(loaded[0].initFunc, "CountingModuleInit");
  EXPECT_EQ(loaded[0].factories, std::vector<std::string>{"Counting"});

  int released = 0;
  // Builds the callback that unload asks for permission. Returning false means that something
  // still uses the module; otherwise the comma expression counts the release and returns true.
  const auto release = [&](bool inUse) {
    return [&released, inUse](const LoadedModule&) { return inUse ? false : (++released, true); };
  };
  EXPECT_EQ(loader.unload("CountingModule.so", release(true)), ModuleStatus::InUse);
  EXPECT_EQ(released, 0);
  // This works because the refused attempt before it left the module loaded.
  EXPECT_EQ(loader.unload("CountingModule.so", release(false)), ModuleStatus::Unloaded);
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(loader.loaded().empty());
  EXPECT_EQ(loader.unload("CountingModule.so", release(false)), ModuleStatus::NotLoaded);
}

// The text file must be left out, though it lies in the same folder.
TEST_F(ModuleLoaderTest, ListsTheSharedObjectsOfTheLoadPath) {
  std::ofstream(modules() / "notes.txt") << "not a module\n";
  ModuleLoader loader(namedPath());
  std::vector<std::string> names;
  for (const auto& module : loader.loadable()) {
    names.push_back(module.moduleFilePath);
    EXPECT_EQ(module.filePath, (fs::canonical(modules()) / module.moduleFilePath).string());
  }
  // A directory is listed in no particular order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CountingModule.so", "NoInitModule.so"}));
}

// The same default path is refused for a remote request in the table below, so it is the origin
// that makes the difference. The operator's freedom ends where absolute paths are switched off.
TEST_F(ModuleLoaderTest, TheOperatorMayLoadFromTheDefaultPathAndByAbsolutePath) {
  ModuleSettings settings;  // load_path "./", as the framework's default
  settings.loadPath = {"./"};
  ModuleLoader loader(settings);
  const fs::path file = modules() / "CountingModule.so";
  EXPECT_EQ(loader.load(file.string(), "", ModuleOrigin::Operator, runner()),
            ModuleStatus::Loaded);
  settings.absPathAllowed = false;
  ModuleLoader strict(settings);
  EXPECT_EQ(strict.load(file.string(), "", ModuleOrigin::Operator, runner()),
            ModuleStatus::Refused);
  EXPECT_NE(log().find("abs_path_allowed is NO"), std::string::npos) << log();
}

/// One file or request that must not be loaded, what it ends with, and the log's words.
struct Refusal {
  const char* name;
  // Puts the file or folder into the state to be refused and returns the module name to request.
  // It runs after both folders exist and before the loader is made.
  std::function<std::string(const fs::path& modules, const fs::path& outside)> prepare;
  // Empty lets the loader derive the name from the file.
  const char* initFunc;
  bool defaultLoadPath;
  ModuleStatus status;
  // A part of the log that must appear, so that a row can't pass for a different reason than its
  // own.
  const char* logged;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

// Adds the parameter to the existing fixture, which is itself not parameterised, so the setup is
// shared with the plain tests.
class ModuleRefusals : public ModuleLoaderTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ModuleRefusals, NothingIsLoadedAndOneLineSaysWhy) {
  const Refusal& refusal = GetParam();
  const fs::path outside = m_dir / "outside";
  fs::create_directory(outside);
  // The outside folder and its module pass the other checks, so the location is what gets a
  // request refused.
  fs::permissions(outside, fs::perms::owner_all);
  fs::copy_file(BuiltModules / "CountingModule.so", outside / "Elsewhere.so");
  const std::string request = refusal.prepare(modules(), outside);

  ModuleSettings settings = namedPath();
  if (refusal.defaultLoadPath) {
    settings.loadPath = {"./"};
    settings.loadPathNamed = false;
  }
  ModuleLoader loader(settings);
  EXPECT_EQ(loader.load(request, refusal.initFunc, ModuleOrigin::Remote, runner()),
            refusal.status);
  // A refusal has to come before any code of the module's init function runs.
  EXPECT_EQ(m_inits, 0);
  EXPECT_TRUE(loader.loaded().empty());
  EXPECT_NE(log().find(refusal.logged), std::string::npos) << log();
  // A refused request changes nothing: the honest module still loads.
  ModuleLoader honest(namedPath());
  // The WritableDirectory row left the folder open to everyone, which would get this module
  // refused too.
  fs::permissions(modules(), fs::perms::owner_all);
  // The copy has a new name, from which the loader would derive HonestInit, so the real init
  // function is named.
  EXPECT_EQ(honest.load(install(BuiltModules / "CountingModule.so", "Honest.so").string(),
                        "CountingModuleInit", ModuleOrigin::Remote, runner()),
            ModuleStatus::Loaded);
}

// For rows that need no change to the files, where the settings or the init function name cause
// the refusal.
const auto Plain = [](const fs::path&, const fs::path&) { return std::string("CountingModule.so"); };

// Refused means that a rule turned the request down, Failed that the file passed the rules but
// could not be used as a module. In the "system" row the name can be found through the module's
// libraries, so a lookup that merely succeeds is not enough: the module itself must define it.
INSTANTIATE_TEST_SUITE_P(
    Table, ModuleRefusals,
    ::testing::Values(
        Refusal{"DefaultLoadPath", Plain, "", true, ModuleStatus::Refused, "none is named"},
        Refusal{"OutsideTheLoadPath",
                [](const fs::path&, const fs::path& outside) {
                  return (outside / "Elsewhere.so").string();
                },
                "CountingModuleInit", false, ModuleStatus::Refused,
                "only from the directories of manager.modules.load_path"},
        Refusal{"ParentStep",
                [](const fs::path&, const fs::path&) {
                  // The path leads to an existing module, so it is refused for its '..' and not
                  // because nothing was found.
                  return std::string("../outside/Elsewhere.so");
                },
                "CountingModuleInit", false, ModuleStatus::Refused, "a path with '..'"},
        Refusal{"SymlinkOut",
                [](const fs::path& modules, const fs::path& outside) {
                  // The link's own name lies inside the load path, so the loader has to judge
                  // where it leads.
                  fs::create_symlink(outside / "Elsewhere.so", modules / "Link.so");
                  return std::string("Link.so");
                },
                "CountingModuleInit", false, ModuleStatus::Refused, "leaves the load path"},
        Refusal{"WritableDirectory",
                [](const fs::path& modules, const fs::path&) {
                  fs::permissions(modules, fs::perms::all);
                  return std::string("CountingModule.so");
                },
                "", false, ModuleStatus::Refused, "is writable by group or others"},
        Refusal{"WritableFile",
                [](const fs::path& modules, const fs::path&) {
                  // Adds one bit to mode 0644, which gives 0646, and leaves the folder as it was.
                  fs::permissions(modules / "CountingModule.so", fs::perms::others_write,
                                  fs::perm_options::add);
                  return std::string("CountingModule.so");
                },
                "", false, ModuleStatus::Refused, "is writable by group or others"},
        Refusal{"NotARegularFile",
                [](const fs::path& modules, const fs::path&) {
                  ::mkfifo((modules / "Pipe.so").c_str(), 0600);
                  // Opening a FIFO for reading normally waits for a writer, and there is none
                  // here, so a loader that simply opened it would hang the test.
                  return std::string("Pipe.so");
                },
                "CountingModuleInit", false, ModuleStatus::Refused, "is not a regular file"},
        Refusal{"InitFunctionOutsideTheModule", Plain, "system", false, ModuleStatus::Refused,
                "is not defined by the module itself"},
        Refusal{"InitFunctionNotAnIdentifier", Plain, "x;reboot", false, ModuleStatus::Refused,
                "is not a plain identifier"},
        Refusal{"MissingInitFunction",
                [](const fs::path&, const fs::path&) { return std::string("NoInitModule.so"); },
                "", false, ModuleStatus::Failed, "has no init function 'NoInitModuleInit'"},
        Refusal{"NotASharedObject",
                [](const fs::path& modules, const fs::path&) {
                  std::ofstream(modules / "Text.so") << "just text\n";
                  // Mode 0600 gets the file past the permission rules, so that the attempt to load
                  // it is what fails.
                  fs::permissions(modules / "Text.so", fs::perms::owner_read | fs::perms::owner_write);
                  return std::string("Text.so");
                },
                "TextInit", false, ModuleStatus::Failed, "not loaded"},
        Refusal{"Missing", [](const fs::path&, const fs::path&) { return std::string("Nope.so"); },
                "", false, ModuleStatus::Refused, "not found in manager.modules.load_path"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(ModuleLoaderTest, AFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  // The mode stays 0644 and the folder keeps its owner, so the file's owner is the one thing that
  // differs from a module that loads.
  ASSERT_EQ(::chown((modules() / "CountingModule.so").c_str(), 65534, 65534), 0);
  ModuleLoader loader(namedPath());
  EXPECT_EQ(loader.load("CountingModule.so", "", ModuleOrigin::Remote, runner()),
            ModuleStatus::Refused);
  EXPECT_NE(log().find("is owned by another user"), std::string::npos) << log();
}

TEST_F(ModuleLoaderTest, AnInitThatRegistersATypeTakenAlreadyLeavesNothingLoaded) {
  ModuleLoader loader(namedPath());
  // Stands in for a runner that finds the type name in use. By the time it is called the module is
  // already open, so the loader has to undo that and keep no entry.
  const auto taken = [this](RTC::ModuleInitProc) {
    ++m_inits;
    // The third field is the reason, which the loader passes on to the log.
    return ModuleInitResult{false, {}, "its type Counting is registered already"};
  };
  EXPECT_EQ(loader.load("CountingModule.so", "", ModuleOrigin::Remote, taken),
            ModuleStatus::Refused);
  EXPECT_TRUE(loader.loaded().empty());
  EXPECT_NE(log().find("its type Counting is registered already"), std::string::npos) << log();
}

}  // namespace
