// SPDX-License-Identifier: Apache-2.0
// Component modules: the checks, the load from one descriptor, and the list of loaded modules.
#include "manager/ModuleLoader.h"

#include "coil/stringutil.h"
#include "manager/PeerText.h"
#include "util/Logger.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace RTC {
namespace detail {
namespace {
constexpr const char* LogModule = "manager";

/// A descriptor closed when it goes.
class Descriptor {
public:
  // Takes ownership of fd. A negative value, as a failed open returns, is allowed and is never
  // closed.
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  // A copy would close the same number twice, and by the second time another thread may have been
  // given that number for a new file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }

private:
  int m_fd;
};

/// The real path of path (symlinks resolved), or empty when it does not exist.
std::string realPath(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, so it must go back through free,
  // even if building the string throws.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// Compares whole path steps, so "a/../b.so" is caught while "a..b.so" passes.
bool hasParentStep(const std::string& path) {
  for (const std::string& part : coil::split(path, "/", false)) {
    if (part == "..") {
      return true;
    }
  }
  return false;
}

/// Whether real lies inside the directory dir (both real paths).
bool isInside(const std::string& real, const std::string& dir) {
  // The general test below would look for a second '/' at index 1 and so reject "/lib/x.so" under
  // "/".
  if (dir == "/") {
    return true;
  }
  // The slash after the prefix keeps sibling names apart: for dir "/opt/mod" (8 characters),
  // "/opt/mod/a.so" has '/' at index 8, but "/opt/module/a.so" has 'u' there. The size test keeps
  // that index in range and means the directory is not inside itself.
  return real.size() > dir.size() + 1 && real.compare(0, dir.size(), dir) == 0 &&
         real[dir.size()] == '/';
}

std::string directoryOf(const std::string& real) {
  // Expects an absolute path, so a slash is found. "/a.so" has it at 0 and gives "/" instead of an
  // empty string; "/opt/mod/a.so" gives "/opt/mod".
  const std::string::size_type slash = real.rfind('/');
  return slash == 0 ? std::string("/") : real.substr(0, slash);
}

std::string baseName(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writableByOthers(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

// Logs the rule and hands back the status, so that a check in load can end in one return. find
// uses it for the log line alone and returns false itself.
ModuleStatus refuse(const std::string& path, const std::string& rule) {
  RTC_LOG(LogLevel::Warn, LogModule, "module '" << peerText(path) << "' refused: " << rule);
  return ModuleStatus::Refused;
}

ModuleStatus fail(const std::string& path, const std::string& why) {
  RTC_LOG(LogLevel::Error, LogModule, "module '" << peerText(path) << "' not loaded: " << why);
  return ModuleStatus::Failed;
}

/// The link map of the object that holds address, or null.
const link_map* objectHolding(const void* address) {
  // With RTLD_DL_LINKMAP, dladdr1 stores the link map through its third argument. It returns 0
  // when the address lies in no loaded object.
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    return nullptr;
  }
  return map;
}

/// Closes a dlopen handle when it goes, unless released.
class OpenedObject {
public:
  // Covers the early returns of load after dlopen: a missing init function, one defined elsewhere,
  // or an init that reports failure.
  explicit OpenedObject(void* handle) : m_handle(handle) {}
  ~OpenedObject() {
    if (m_handle != nullptr) {
      ::dlclose(m_handle);
    }
  }
  OpenedObject(const OpenedObject&) = delete;
  OpenedObject& operator=(const OpenedObject&) = delete;
  void* get() const { return m_handle; }
  // Leaves null behind, so the destructor does nothing and the caller must close the handle.
  void* release() { return std::exchange(m_handle, nullptr); }

private:
  void* m_handle;
};
// Why the file open as fd at real is not to be loaded: not a regular file, owned by another
// user than us or root, or writable by others, as is its directory; empty when none of these.
// file: what fstat said of it.
std::string whyNotTrusted(int fd, const std::string& real, struct stat& file) {
  // Asks the descriptor, not the path, so the answer describes the file that will be loaded. load
  // later takes the device and inode from the same result.
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
    return real + " is not a regular file";
  }
  if (file.st_uid != ::geteuid() && file.st_uid != 0) {
    return real + " is owned by another user";
  }
  if (writableByOthers(file.st_mode)) {
    return real + " is writable by group or others";
  }
  // Write permission on a directory is enough to replace the files in it, whatever their own
  // modes. A directory that cannot be examined is refused as well.
  const std::string directory = directoryOf(real);
  struct stat dir {};
  if (::stat(directory.c_str(), &dir) != 0 || writableByOthers(dir.st_mode)) {
    return "its directory " + directory + " is writable by group or others";
  }
  return {};
}

}  // namespace

bool isPlainIdentifier(const std::string& name) {
  if (name.empty() || name.size() > 256) {
    return false;
  }
  // Explicit ASCII ranges keep the answer independent of the locale, unlike isalpha.
  const auto letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  if (!letter(name[0])) {
    return false;
  }
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

ModuleSettings ModuleSettings::fromConfig(const coil::Properties& config) {
  ModuleSettings settings;
  const std::string loadPath = coil::trim(config.getProperty("manager.modules.load_path"));
  settings.loadPathNamed = !loadPath.empty() && loadPath != "./" && loadPath != ".";
  // An unset path still searches the current directory, but loadPathNamed stays false, and load
  // then refuses every remote request.
  for (const std::string& dir : coil::split(loadPath.empty() ? "./" : loadPath, ",", true)) {
    settings.loadPath.push_back(dir);
  }
  settings.initFuncPrefix = coil::trim(config.getProperty("manager.modules.init_func_prefix"));
  settings.initFuncSuffix =
      coil::trim(config.getProperty("manager.modules.init_func_suffix", "Init"));
  settings.absPathAllowed =
      coil::toBool(config.getProperty("manager.modules.abs_path_allowed", "YES"), true);
  return settings;
}

struct ModuleLoader::Found {
  std::string real;  // the file's real path
};

ModuleLoader::ModuleLoader(ModuleSettings settings) : m_settings(std::move(settings)) {}

// Modules stay mapped to the end of the process: a component's code may still run in the
// exit-time handlers.
ModuleLoader::~ModuleLoader() = default;

std::string ModuleLoader::defaultInitFunc(const std::string& path) const {
  // Cuts at the first '.', so "/opt/mod/Foo.1.so" gives "Foo" and, with no prefix and the default
  // suffix, "FooInit". A base name without a dot is used whole.
  const std::string base = baseName(path);
  return m_settings.initFuncPrefix + base.substr(0, base.find('.')) + m_settings.initFuncSuffix;
}

// Only resolves the path: it fills found.real and returns true, or logs the refusal and returns
// false, so load adds no second log line. The file itself is not opened or examined here.
bool ModuleLoader::find(const std::string& path, ModuleOrigin origin, Found& found) const {
  const bool remote = origin == ModuleOrigin::Remote;
  std::vector<std::string> dirs;
  // Resolved on each call because isInside compares real paths. Entries that do not exist drop out
  // silently, and a relative entry follows the process's current directory.
  for (const std::string& dir : m_settings.loadPath) {
    const std::string real = realPath(dir);
    if (!real.empty()) {
      dirs.push_back(real);
    }
  }
  if (isAbsolute(path)) {
    found.real = realPath(path);
    if (found.real.empty()) {
      refuse(path, "no such file");
      return false;
    }
    // abs_path_allowed governs the operator's absolute paths only; a peer's must lie inside a load
    // path directory whatever that setting says.
    if (!remote) {
      if (!m_settings.absPathAllowed) {
        refuse(path, "an absolute path, and manager.modules.abs_path_allowed is NO");
        return false;
      }
      return true;
    }
    for (const std::string& dir : dirs) {
      if (isInside(found.real, dir)) {
        return true;
      }
    }
    refuse(path, "a peer may load only from the directories of manager.modules.load_path");
    return false;
  }
  std::vector<std::string> names{path};
  // "Foo" is tried as "Foo" and then "Foo.so"; "Foo.so" only as itself. The size test comes first
  // because size() - 3 would wrap around for shorter names.
  if (path.size() < 3 || path.compare(path.size() - 3, 3, ".so") != 0) {
    names.push_back(path + ".so");
  }
  // Names are the outer loop, so the exact name in a later directory wins over the name with ".so"
  // added in an earlier one.
  for (const std::string& name : names) {
    for (const std::string& dir : dirs) {
      const std::string real = realPath(dir + "/" + name);
      if (real.empty()) {
        continue;
      }
      // A symlink may point out of the directory. That ends the search with a refusal instead of
      // moving on to the next directory, for the operator too.
      if (!isInside(real, dir)) {
        refuse(path, "its real path " + real + " leaves the load path directory " + dir);
        return false;
      }
      found.real = real;
      return true;
    }
  }
  refuse(path, "not found in manager.modules.load_path");
  return false;
}

ModuleStatus ModuleLoader::load(const std::string& path, const std::string& initFunc,
                                ModuleOrigin origin, const InitRunner& runInit) {
  const bool remote = origin == ModuleOrigin::Remote;
  if (path.empty()) {
    return refuse(path, "an empty path");
  }
  if (remote && !m_settings.loadPathNamed) {
    return refuse(path, "a peer may load modules only from directories named in "
                        "manager.modules.load_path, and none is named (the default ./)");
  }
  if (hasParentStep(path)) {
    return refuse(path, "a path with '..'");
  }
  // The default name is checked like a given one, since it is built from the requested path:
  // "my-mod.so" yields a name with '-' and is refused.
  const std::string init = initFunc.empty() ? defaultInitFunc(path) : initFunc;
  if (!isPlainIdentifier(init)) {
    return refuse(path, "the init function '" + peerText(init) + "' is not a plain identifier");
  }

  std::lock_guard<std::mutex> lock(m_mutex);
  Found found;
  if (!find(path, origin, found)) {
    return ModuleStatus::Refused;
  }
  // The checks and the load use this one descriptor. O_NONBLOCK: a FIFO must not hold the call.
  const Descriptor fd(::open(found.real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  // The real path had its symlinks resolved, so if its last step has become a symlink since,
  // O_NOFOLLOW makes the open fail here.
  if (fd.get() < 0) {
    return refuse(path, "cannot be opened: " + std::string(std::strerror(errno)));
  }
  struct stat file {};
  if (const std::string why = whyNotTrusted(fd.get(), found.real, file); !why.empty()) {
    return refuse(path, why);
  }
  // Device and inode identify the file itself, so a hard link under another name also matches.
  // This must come before dlopen and runInit, or the init function would run a second time for the
  // same file.
  for (const LoadedModule& module : m_modules) {
    if (module.device == file.st_dev && module.inode == file.st_ino) {
      RTC_LOG(LogLevel::Info, LogModule,
              "module '" << peerText(path) << "' is loaded already (" << module.filePath << ")");
      return ModuleStatus::AlreadyLoaded;
    }
  }
  // Comes after the duplicate search, so a full list still answers AlreadyLoaded for a module it
  // holds.
  if (m_modules.size() >= MaxModules) {
    return refuse(path, "the process holds " + std::to_string(MaxModules) + " modules already");
  }

  const std::string viaDescriptor = "/proc/self/fd/" + std::to_string(fd.get());
  // fd must stay open until dlopen returns, as the path names it. RTLD_NOW makes unresolved
  // functions fail here and not at a later call; RTLD_LOCAL keeps the module's symbols from
  // resolving those of modules loaded later.
  OpenedObject object(::dlopen(viaDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (object.get() == nullptr) {
    const char* error = ::dlerror();
    return fail(path, error != nullptr ? error : "the loader failed");
  }
  ::dlerror();
  void* symbol = ::dlsym(object.get(), init.c_str());
  if (symbol == nullptr) {
    return fail(path, "it has no init function '" + init + "'");
  }
  link_map* own = nullptr;
  // dlsym on a handle also searches the libraries the module links. Comparing link maps tells
  // these apart, and has to happen before the symbol is called.
  if (::dlinfo(object.get(), RTLD_DI_LINKMAP, &own) != 0 || objectHolding(symbol) != own) {
    return refuse(path, "the init function '" + init + "' is not defined by the module itself");
  }

  // Runs with m_mutex held, so neither runInit nor the init function may call load, unload or
  // loaded on this loader: the mutex is not recursive. On failure the object is closed on return,
  // so no registration may still point into its code by then.
  ModuleInitResult result = runInit(reinterpret_cast<ModuleInitProc>(symbol));
  if (!result.ok) {
    return refuse(path, result.reason);
  }
  LoadedModule module;
  module.filePath = found.real;
  module.initFunc = init;
  module.factories = std::move(result.factories);
  module.device = file.st_dev;
  module.inode = file.st_ino;
  // Released only after the last check that can refuse. From here the list entry holds the handle,
  // and unload closes it.
  module.handle = object.release();
  RTC_LOG(LogLevel::Info, LogModule,
          "module " << module.filePath << " loaded, init function " << init << ", "
                    << module.factories.size() << " component type(s)");
  m_modules.push_back(std::move(module));
  return ModuleStatus::Loaded;
}

ModuleStatus ModuleLoader::unload(const std::string& path,
                                  const FactoryRelease& releaseFactories) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // "/opt/mod/Foo.so" is found by that path, by "Foo.so" or by "Foo". When two modules share a
  // file name, the one loaded first is taken.
  const auto it = std::find_if(m_modules.begin(), m_modules.end(), [&](const LoadedModule& m) {
    const std::string base = baseName(m.filePath);
    return m.filePath == path || base == path || base == path + ".so";
  });
  if (it == m_modules.end()) {
    RTC_LOG(LogLevel::Warn, LogModule,
            "unload of module '" << peerText(path) << "': none is loaded");
    return ModuleStatus::NotLoaded;
  }
  // The factories must go before dlclose, because their code lies in the object being unmapped. On
  // false the module stays mapped and listed.
  if (!releaseFactories(*it)) {
    RTC_LOG(LogLevel::Warn, LogModule,
            "module " << it->filePath << " not unloaded: its components are still alive");
    return ModuleStatus::InUse;
  }
  ::dlclose(it->handle);
  RTC_LOG(LogLevel::Info, LogModule, "module " << it->filePath << " unloaded");
  m_modules.erase(it);
  return ModuleStatus::Unloaded;
}

std::vector<LoadedModule> ModuleLoader::loaded() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A copy, so the caller can walk it without the lock; a later unload may close a handle it still
  // shows.
  return m_modules;
}

// Takes no lock, since it reads only the constant settings and the file system. It lists
// candidates by name and type; load still applies its own checks to each.
std::vector<LoadableModule> ModuleLoader::loadable() const {
  std::vector<LoadableModule> out;
  for (const std::string& configured : m_settings.loadPath) {
    const std::string dir = realPath(configured);
    const auto closeDir = [](DIR* d) { ::closedir(d); };
    std::unique_ptr<DIR, decltype(closeDir)> stream(
        dir.empty() ? nullptr : ::opendir(dir.c_str()), closeDir);
    if (!stream) {
      continue;
    }
    while (const dirent* entry = ::readdir(stream.get())) {
      const std::string name = entry->d_name;
      if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".so") != 0) {
        continue;
      }
      struct stat st {};
      const std::string full = dir + "/" + name;
      // lstat does not follow symlinks, so a linked module is left out of the list although find
      // may accept it by name.
      if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        continue;
      }
      out.push_back({name, full});
      // The bound counts entries over all directories together, not for each one.
      if (out.size() >= MaxModules) {
        return out;
      }
    }
  }
  return out;
}

}  // namespace detail
}  // namespace RTC
