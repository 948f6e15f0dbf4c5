// SPDX-License-Identifier: Apache-2.0
// The manager's command line, built-in defaults and rtc.conf search: argv in, Properties out.
#pragma once

#include "coil/Properties.h"

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace RTC {
namespace detail {
/// What the manager's command line asked for.
struct ManagerArguments {
  std::string configFile;                                      ///< -f FILE, or empty
  std::vector<std::pair<std::string, std::string>> overrides;  ///< -o and -p, in given order
  std::vector<std::string> orbArgs;                            ///< -ORB... options with values
  std::optional<std::string> nameServers;  ///< --nameserver; wins over -o corba.nameservers
  std::vector<std::string> warnings;                           ///< one line per ignored argument
  bool help = false;                                           ///< -h or --help seen
  bool version = false;                                        ///< --version seen
  bool error = false;                                          ///< parsing stopped at errorText
  std::string errorText;                                       ///< why parsing failed
};

/// Parses the manager options; argv[0] is the program name and is skipped.
ManagerArguments parseManagerArguments(int argc, const char* const argv[]);

/// What parseRuntimeOption() made of the argument it was given.
enum class RuntimeOption {
  None,   ///< not one of the runtime's options: the caller handles it
  Taken,  ///< taken into the result, with its value
  Failed  ///< the option's value cannot be used: result.error and errorText are set
};

/// The options every program on this runtime shares, the tools too: -f FILE, -o KEY:VALUE,
/// -ORBname VALUE (-ORBhelp alone) and --nameserver HOST[:PORT][,...]. Takes args[i] and,
/// when it is given apart, its value (i then names the value).
RuntimeOption parseRuntimeOption(const std::vector<std::string>& args, std::size_t& i,
                                 ManagerArguments& result);

/// The usage text printed for -h; a program that hosts component modules has no component of
/// its own whose failed creation ends it.
std::string managerUsage(const std::string& program, bool hostsModules);

/// The built-in defaults as a key,value table terminated by an empty key.
const char* const* defaultConfiguration();

/// A configuration file that was named but could not be read.
struct ConfigError : std::runtime_error {
  /// what() reads "<file>: <reason>".
  ConfigError(std::string fileName, std::string why);

  std::string file;    ///< the file as it was named
  std::string reason;  ///< e.g. strerror text
};

/// Environment variable naming the configuration file when -f is absent.
constexpr const char* ManagerConfigEnv = "RTC_MANAGER_CONFIG";

/// The configuration file to read: -f, then $RTC_MANAGER_CONFIG (both returned even when
/// unreadable, so the caller reports it), then the first readable default place; nullopt
/// when there is none.
std::optional<std::string> findConfigFile(const ManagerArguments& args,
                                          const std::function<const char*(const char*)>& getEnv,
                                          const std::function<bool(const std::string&)>& readable);

/// Where each key of the configuration file was set, "FILE:LINE", for keys that -o, -p or
/// --nameserver did not set again.
using ConfigOrigins = std::map<std::string, std::string>;

/// Built-in defaults, overlaid by the configuration file, overlaid by -o/-p, then --nameserver.
/// Throws ConfigError when the chosen file cannot be opened or read. With origins, says where
/// the file's keys were set.
coil::Properties loadManagerConfiguration(const ManagerArguments& args,
                                          ConfigOrigins* origins = nullptr);
}  // namespace detail
}  // namespace RTC
