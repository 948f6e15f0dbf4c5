// SPDX-License-Identifier: Apache-2.0
// The manager's command line, built-in defaults and rtc.conf search.
#include "manager/ManagerConfig.h"

#include "coil/stringutil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace RTC {
namespace detail {
namespace {
// The order is the precedence: findConfigFile takes the first entry that is readable. managerUsage
// prints this same array, so the help text follows any change made here.
constexpr const char* DefaultConfigFiles[] = {
    "./rtc.conf",
    "/etc/rtc.conf",
    "/etc/rtc/rtc.conf",
    "/usr/local/etc/rtc.conf",
    "/usr/local/etc/rtc/rtc.conf",
};

constexpr long MinPort = 1;
constexpr long MaxPort = 65535;
constexpr const char* OrbPrefix = "-ORB";
// The one omniORB option that takes no value.
constexpr const char* OrbHelp = "-ORBhelp";
constexpr const char* NameServerOption = "--nameserver";

// Accepts plain decimal digits only. strtol alone would also take a sign, leading blanks or
// trailing text, and the limit of five characters keeps its result far from overflow. For example,
// "65536" passes the digit loop and fails the range check, while "00080" is accepted as 80.
bool isPort(const std::string& text) {
  if (text.empty() || text.size() > 5) {
    return false;
  }
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  const long port = std::strtol(text.c_str(), nullptr, 10);
  return port >= MinPort && port <= MaxPort;
}

// Directories are ruled out explicitly because access() with R_OK can succeed on one.
bool isReadableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
         ::access(path.c_str(), R_OK) == 0;
}

void readConfigFile(const std::string& path, coil::Properties& config, ConfigOrigins* origins) {
  struct stat info {};
  // Opening a directory succeeds on Linux; refuse it here so the error names the real cause.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw ConfigError(path, std::strerror(EISDIR));
  }
  errno = 0;
  std::ifstream in(path);
  if (!in) {
    const int error = errno;
    throw ConfigError(path, error != 0 ? std::strerror(error) : "cannot be opened");
  }
  std::map<std::string, std::size_t> lines;
  try {
    config.load(in, coil::PropertyLimits(), origins != nullptr ? &lines : nullptr);
  } catch (const coil::PropertiesLimitError& e) {
    throw ConfigError(path, e.what());
  }
  if (in.bad()) {
    throw ConfigError(path, "read error");
  }
  if (origins != nullptr) {
    // As the person would name the file: "./rtc.conf" is "rtc.conf" to them.
    const std::string shown = coil::startsWith(path, "./") ? path.substr(2) : path;
    for (const auto& [key, line] : lines) {
      (*origins)[key] = shown + ":" + std::to_string(line);
    }
  }
}

std::string programName(const char* argv0) {
  const std::string path = argv0 != nullptr ? argv0 : "";
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The start of an overlong text, enough to recognise it in a message.
std::string shortened(const std::string& text) {
  constexpr std::size_t Shown = 40;
  return text.size() <= Shown ? text : text.substr(0, Shown) + "...";
}

// Only the first two characters count, so "-p2810" matches as well as "-p"; takeValue then
// separates the two forms.
bool hasOption(const std::string& arg, char letter) {
  return arg.size() >= 2 && arg[0] == '-' && arg[1] == letter;
}
}  // namespace

RuntimeOption parseRuntimeOption(const std::vector<std::string>& args, std::size_t& i,
                                 ManagerArguments& result) {
  const std::string& arg = args[i];
  auto fail = [&result](std::string text) {
    result.error = true;
    result.errorText = std::move(text);
    return RuntimeOption::Failed;
  };
  // "-xVALUE" or "-x VALUE"; false when the value is missing.
  auto takeValue = [&](std::size_t optionLength, std::string& value) {
    if (arg.size() > optionLength) {
      value = arg.substr(optionLength);
      return true;
    }
    if (i + 1 >= args.size()) {
      return false;
    }
    value = args[++i];
    return true;
  };
  std::string value;

  if (coil::startsWith(arg, OrbPrefix)) {
    result.orbArgs.push_back(arg);
    if (arg != OrbHelp && i + 1 < args.size()) {
      result.orbArgs.push_back(args[++i]);
    }
    return RuntimeOption::Taken;
  }
  if (arg == NameServerOption || coil::startsWith(arg, std::string(NameServerOption) + "=")) {
    if (arg == NameServerOption) {
      if (i + 1 >= args.size()) {
        return fail("--nameserver needs HOST[:PORT]");
      }
      value = args[++i];
    } else {
      value = arg.substr(std::strlen(NameServerOption) + 1);
    }
    if (coil::split(value, ",", true).empty()) {
      return fail("--nameserver needs HOST[:PORT]");
    }
    result.nameServers = value;
    return RuntimeOption::Taken;
  }
  if (hasOption(arg, 'f')) {
    if (!takeValue(2, value) || value.empty()) {
      return fail("-f needs a file name");
    }
    result.configFile = value;
    return RuntimeOption::Taken;
  }
  if (!hasOption(arg, 'o')) {
    return RuntimeOption::None;
  }
  if (!takeValue(2, value)) {
    return fail("-o needs KEY:VALUE");
  }
  const auto colon = value.find(':');
  const auto equals = value.find('=');
  // "KEY=VALUE" is how other options spell it; a key never holds '=' (the file ends it there).
  if (equals != std::string::npos && equals < colon) {
    std::string fixed = value;
    fixed[equals] = ':';
    return fail("-o '" + shortened(value) + "': use KEY:VALUE (-o " + shortened(fixed) + ")");
  }
  if (colon == std::string::npos) {
    return fail("-o '" + shortened(value) + "': expected KEY:VALUE");
  }
  std::string key = coil::trim(value.substr(0, colon));
  if (key.empty()) {
    return fail("-o '" + shortened(value) + "': empty key");
  }
  if (const std::string why = coil::checkKey(key); !why.empty()) {
    return fail("-o '" + shortened(key) + "': " + why);
  }
  result.overrides.emplace_back(std::move(key), coil::trim(value.substr(colon + 1)));
  return RuntimeOption::Taken;
}

ManagerArguments parseManagerArguments(int argc, const char* const argv[]) {
  ManagerArguments result;
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
    args.emplace_back(argv[i]);
  }
  auto fail = [&result](std::string text) {
    result.error = true;
    result.errorText = std::move(text);
    return result;
  };

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const RuntimeOption shared = parseRuntimeOption(args, i, result);
    if (shared == RuntimeOption::Failed) {
      return result;
    }
    if (shared == RuntimeOption::Taken) {
      continue;
    }
    // "-xVALUE" or "-x VALUE"; false when the value is missing.
    std::string value;
    auto takeValue = [&]() {
      if (arg.size() > 2) {
        value = arg.substr(2);
        return true;
      }
      if (i + 1 >= args.size()) {
        return false;
      }
      value = args[++i];
      return true;
    };
    if (arg == "-h" || arg == "--help") {
      result.help = true;
    } else if (arg == "--version") {
      result.version = true;
    } else if (hasOption(arg, 'p')) {
      if (!takeValue()) {
        return fail("-p needs a port number");
      }
      if (!isPort(value)) {
        return fail("-p '" + value + "': port must be a number from 1 to 65535");
      }
      result.overrides.emplace_back("corba.endpoints", ":" + value);
    } else if (arg == "-a") {
      result.overrides.emplace_back("manager.corba_servant", "NO");
    } else if (arg == "-d") {
      result.overrides.emplace_back("manager.is_master", "YES");
    } else if (hasOption(arg, 'l')) {
      // Takes an argument, which is skipped with it.
      takeValue();
      result.warnings.emplace_back("-l is not supported; ignored");
    } else {
      result.warnings.push_back("'" + arg + "' is not an option of " + programName(argv[0]) +
                                "; ignored (-h lists the options)");
    }
  }
  return result;
}

std::string managerUsage(const std::string& program, bool hostsModules) {
  std::ostringstream out;
  out << "Usage: " << program << " [options]\n"
      << "  -f FILE        read the configuration from FILE instead of searching for rtc.conf\n"
      << "  -o KEY:VALUE   set a configuration key; wins over the file; repeatable\n"
      << "  -p PORT        listen on PORT (same as -o corba.endpoints::PORT)\n"
      << "  --nameserver HOST[:PORT][,...]\n"
      << "                 register with these name servers (corba.nameservers); wins over -o\n"
      << "  -h, --help     print this text and exit\n"
      << "  --version      print the version and exit\n"
      << "  -ORBoption V   passed to the ORB unchanged with its value, e.g.\n"
      << "                 -ORBendPoint giop:tcp:127.0.0.1:2810 (-ORBhelp takes none)\n"
      << "  -a             no manager servant: peers cannot create or delete components here\n"
      << "                 (manager.corba_servant:NO)\n"
      << "  -d             be the master manager, reached at corba.master_manager\n"
      << "                 (manager.is_master:YES)\n"
      << "  -l ARG         accepted for compatibility and ignored\n"
      << "Without -f the configuration file is $" << ManagerConfigEnv << ", else the first of";
  for (const char* file : DefaultConfigFiles) {
    out << ' ' << file;
  }
  out << "; without any, built-in defaults apply.\n"
      << "Exit status: 0 an orderly stop; 1 a configuration file that cannot be read, an ORB\n"
      << "that cannot start, or standard error that failed; 2 a bad command line; 3 a stop\n";
  if (hostsModules) {
    // A host has no component of its own: what it cannot load or create is logged, and it
    // serves on.
    out << "abandoned at its deadline. A module that cannot be loaded or a component that\n"
        << "cannot be created is said in the log, and the program goes on.\n";
  } else {
    out << "abandoned at its deadline; the component that cannot be created ends in abort()\n"
        << "(134) after \"Component create failed.\".\n";
  }
  return out.str();
}

const char* const* defaultConfiguration() {
  static const char* const table[] = {
      "corba.nameservers",
      "localhost",
      "corba.endpoints",
      "",
      "corba.args",
      "",
      "corba.endpoint_unix",
      "YES",
      "naming.enable",
      "YES",
      "naming.type",
      "corba",
      "naming.formats",
      "%h.host_cxt/%n.rtc",
      "naming.update.enable",
      "YES",
      "naming.update.interval",
      "10.0",
      "naming.update.rebind",
      "NO",
      "exec_cxt.periodic.type",
      "PeriodicExecutionContext",
      "exec_cxt.periodic.rate",
      "1000",
      "exec_cxt.periodic.wake_on_arrival",
      "NO",
      "logger.enable",
      "YES",
      "logger.file_name",
      "./rtc%p.log",
      "logger.log_level",
      "INFO",
      "logger.date_format",
      "%b %d %H:%M:%S",
      "manager.name",
      "manager",
      "manager.shutdown_on_nortcs",
      "YES",
      "manager.instance_name",
      "manager",
      "manager.naming_formats",
      "%h.host_cxt/%n.mgr",
      "manager.is_master",
      "NO",
      "manager.corba_servant",
      "YES",
      "manager.max_components",
      "64",
      "corba.master_manager",
      "localhost:2810",
      "manager.modules.load_path",
      "./",
      "manager.modules.init_func_suffix",
      "Init",
      "manager.modules.abs_path_allowed",
      "YES",
      "port.max_connections",
      "100",
      "port.max_connector_properties",
      "64",
      "port.max_connector_bytes",
      "8192",
      "port.max_buffered_bytes",
      "67108864",
      "port.max_write_timeout",
      "10",
      "port.check_interval",
      "5",
      "port.unreachable_timeout",
      "20",
      "port.idle_timeout",
      "0",
      "",
  };
  return table;
}

// The base class is initialised before the members, so both strings are still whole when the
// message is joined and are moved from only afterwards.
ConfigError::ConfigError(std::string fileName, std::string why)
    : std::runtime_error(fileName + ": " + why),
      file(std::move(fileName)),
      reason(std::move(why)) {}

// A file named by -f or the environment is returned without a readability test, so a wrong name
// fails in readConfigFile instead of silently giving way to a default file. Only the default list
// is probed with readable.
std::optional<std::string> findConfigFile(const ManagerArguments& args,
                                          const std::function<const char*(const char*)>& getEnv,
                                          const std::function<bool(const std::string&)>& readable) {
  if (!args.configFile.empty()) {
    return args.configFile;
  }
  const char* fromEnv = getEnv ? getEnv(ManagerConfigEnv) : nullptr;
  // A variable set to nothing counts as unset.
  if (fromEnv != nullptr && *fromEnv != '\0') {
    return std::string(fromEnv);
  }
  for (const char* file : DefaultConfigFiles) {
    if (readable(file)) {
      return std::string(file);
    }
  }
  return std::nullopt;
}

coil::Properties loadManagerConfiguration(const ManagerArguments& args, ConfigOrigins* origins) {
  coil::Properties config(defaultConfiguration());
  const auto file = findConfigFile(
      args, [](const char* name) { return std::getenv(name); }, isReadableFile);
  if (file) {
    readConfigFile(*file, config, origins);
  }
  for (const auto& [key, value] : args.overrides) {
    config.setProperty(key, value);
    if (origins != nullptr) {
      origins->erase(key);
    }
  }
  if (args.nameServers) {
    config.setProperty("corba.nameservers", coil::trim(*args.nameServers));
    if (origins != nullptr) {
      origins->erase("corba.nameservers");
    }
  }
  return config;
}
}  // namespace detail
}  // namespace RTC
