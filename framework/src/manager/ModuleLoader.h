// SPDX-License-Identifier: Apache-2.0
// Component modules: finding, checking, opening and closing the shared objects that register
// component types, for the operator's preload and for a peer's load_module.
#pragma once

#include <rtm/Manager.h>

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace RTC {
namespace detail {

/// The manager.modules.* settings the loader reads.
struct ModuleSettings {
  std::vector<std::string> loadPath;  ///< manager.modules.load_path, one directory an entry
  bool loadPathNamed = false;         ///< the operator set load_path (not the default "./")
  std::string initFuncPrefix;         ///< manager.modules.init_func_prefix
  std::string initFuncSuffix = "Init";  ///< manager.modules.init_func_suffix
  bool absPathAllowed = true;         ///< manager.modules.abs_path_allowed (the operator's only)

  /// From the configuration's manager.modules.* keys.
  static ModuleSettings fromConfig(const coil::Properties& config);
};

/// Who asks for a module: the operator's own configuration and command line, or a remote peer.
enum class ModuleOrigin { Operator, Remote };

/// How a load or an unload ended.
enum class ModuleStatus {
  Loaded,           ///< opened and initialised
  AlreadyLoaded,    ///< the same file was loaded before; nothing done
  Refused,          ///< a rule refused it (BAD_PARAMETER); nothing opened
  Failed,           ///< the loader or the init function failed (RTC_ERROR); nothing left loaded
  InUse,            ///< unload: its types still have live components (PRECONDITION_NOT_MET)
  Unloaded,         ///< unload: factories gone, object closed
  NotLoaded,        ///< unload: no such module (BAD_PARAMETER)
};

/// What a module's init function did: the types it registered, or why it failed. The manager
/// undoes a failed init's registrations before it answers.
struct ModuleInitResult {
  bool ok = true;
  std::vector<std::string> factories;
  std::string reason;
};

/// One module that is loaded.
struct LoadedModule {
  std::string filePath;  ///< its real path
  std::string initFunc;
  std::vector<std::string> factories;
  dev_t device = 0;
  ino_t inode = 0;
  void* handle = nullptr;
};

/// One shared object that could be loaded.
struct LoadableModule {
  std::string moduleFilePath;  ///< the file name, as load_module takes it
  std::string filePath;        ///< its real path
};

/// The modules of one process. Every refusal and failure writes one log line naming the path
/// and the rule or the loader's message.
///
/// A module is opened from the descriptor its checks were made on (O_NOFOLLOW, fstat, then
/// dlopen of /proc/self/fd/N), so the file cannot be swapped between the check and the load.
/// A file is loaded only when it is a regular file owned by this user or root and writable by
/// neither group nor others, in a directory writable by neither. A remote peer may load only
/// from directories the operator named in load_path (never the default "./"), by a name or a
/// path that does not leave them; a peer-chosen init function must be a plain identifier that
/// the module itself defines (not one of the libraries it links, such as the C library's
/// `system`).
class ModuleLoader {
public:
  /// Calls the module's init function with the manager and says what it registered.
  using InitRunner = std::function<ModuleInitResult(ModuleInitProc init)>;
  /// Removes a loaded module's factories and says true, or false (removing nothing) while one
  /// of its types has a component, so that its code must stay.
  using FactoryRelease = std::function<bool(const LoadedModule& module)>;

  static constexpr std::size_t MaxModules = 256;

  explicit ModuleLoader(ModuleSettings settings);
  ~ModuleLoader();
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  /// Finds path (a file name in the load path, or a path), checks it, opens it and runs its
  /// init function (initFunc, or empty for prefix + base name + suffix) through runInit.
  ModuleStatus load(const std::string& path, const std::string& initFunc, ModuleOrigin origin,
                    const InitRunner& runInit);
  /// Closes a module loaded before (named by its real path or as it was loaded).
  ModuleStatus unload(const std::string& path, const FactoryRelease& releaseFactories);

  std::vector<LoadedModule> loaded() const;
  /// The shared objects (*.so) in the load path's directories, at most MaxModules.
  std::vector<LoadableModule> loadable() const;

  /// The default init function for a module file: prefix + base name up to its first '.' +
  /// suffix ("Tolvan.so" -> "TolvanInit").
  std::string defaultInitFunc(const std::string& path) const;

private:
  struct Found;
  bool find(const std::string& path, ModuleOrigin origin, Found& found) const;

  const ModuleSettings m_settings;
  // Guards m_modules; loads, unloads and listings come on ORB threads and the main thread. Held
  // across a whole load, so that two peers loading the same file open it once.
  mutable std::mutex m_mutex;
  std::vector<LoadedModule> m_modules;
};

/// Whether name is a plain C identifier ([A-Za-z_][A-Za-z0-9_]*).
bool isPlainIdentifier(const std::string& name);

}  // namespace detail
}  // namespace RTC
