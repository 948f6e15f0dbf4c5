// SPDX-License-Identifier: Apache-2.0
// Option parsing shared by the tools: their own options plus the runtime's -f, -o and -ORB….
#include "CommandLine.h"

#include "ExitStatus.h"

#include "manager/ManagerConfig.h"

#include <coil/stringutil.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fstream>
#include <iostream>
#include <sstream>

#ifndef TOLVAN_VERSION
#error "TOLVAN_VERSION must be defined by the build"
#endif

namespace tolvan::tools {

namespace {

// Turns a tool's arguments into its own settings plus a second argument list for the runtime, and
// builds the help and version texts. Options must be added first, since parse() looks long names
// up among them and refuses one it does not find. parse() sorts what it reads into positionals,
// tool options, runtime arguments and ORB arguments; the query methods read those lists, and
// managerArguments() joins the last two into one argv. Mistakes travel as UsageError up to
// parseOrExit(), which turns them into an exit status.
constexpr const char* OrbPrefix = "-ORB";
// The one ORB option without a value.
constexpr const char* OrbHelp = "-ORBhelp";
// isOptionName() and usage() spell this name out again, so a change here must be made there too.
constexpr const char* NameServerOption = "--nameserver";
// The ORB keeps a call's bound as a 32-bit count of milliseconds.
constexpr double LongestCallTimeoutSeconds = std::numeric_limits<std::uint32_t>::max() / 1000.0;

// strtod sets errno on a range error but does not clear it on success, hence the reset first.
// "0.25" gives 250 ms; "0.0004" is 0.4 ms, which the cast cuts to 0 and the maximum raises to 1
// ms.
std::chrono::milliseconds parseCallTimeout(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text.c_str(), &end);
  // The test on end refuses trailing text such as "5s". strtod accepts "inf" and "nan", and a NaN
  // would pass both range comparisons, so isfinite must stay.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds <= 0 ||
      seconds > LongestCallTimeoutSeconds) {
    throw UsageError("--call-timeout must be a number of seconds above 0 and at most 4294967, "
                     "not '" + text + "'");
  }
  // At least a millisecond: 0 would mean no bound to the ORB.
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0)));
}
// Keeps the tools from writing log files wherever they are run; -o given later wins.
constexpr const char* QuietLogger = "logger.enable:NO";

// Opens the file only to see that it can be opened; its contents are not looked at, and the stream
// closes on return.
void checkReadable(const std::string& file) {
  std::ifstream in(file);
  if (!in) {
    const int error = errno;
    throw UsageError("cannot read configuration file '" + file +
                     "': " + (error != 0 ? std::strerror(error) : "cannot be opened"));
  }
}

}  // namespace

CommandLine::CommandLine(std::string program, std::vector<std::string> synopsis,
                         std::string description)
    : m_program(std::move(program)),
      m_synopsis(std::move(synopsis)),
      m_description(std::move(description)) {}

void CommandLine::setDefaultCallTimeoutText(std::string text) {
  m_callTimeoutText = std::move(text);
}

void CommandLine::setExitStatusText(std::string text) {
  m_exitStatus = std::move(text);
}

// The order of the calls is the order in the help. Of two options with the same name, findOption()
// returns the first.
void CommandLine::addOption(ToolOption option) {
  m_options.push_back(std::move(option));
}

namespace {
// -f, -o, -ORB… and --nameserver: parsed by the runtime's own parser.
bool isRuntimeOption(const std::string& arg) {
  // Matching by prefix also takes attached values such as "-fFILE", so a single-dash word starting
  // with o or f is treated as a runtime option. --nameserver must match whole or up to "=", which
  // leaves longer names to the tool's own options.
  return coil::startsWith(arg, "-o") || coil::startsWith(arg, "-f") ||
         coil::startsWith(arg, OrbPrefix) || arg == NameServerOption ||
         coil::startsWith(arg, std::string(NameServerOption) + "=");
}
}  // namespace

// Lets parse() notice that a value was left out. Only names known here count, so "-5" or an
// unknown "--word" can still be a value, and so can the attached forms "-oX" and "-fX".
bool CommandLine::isOptionName(const std::string& arg) const {
  if (arg == "-h" || arg == "--help" || arg == "--version" || arg == "--" || arg == "-o" ||
      arg == "-f" || coil::startsWith(arg, OrbPrefix)) {
    return true;
  }
  if (!coil::startsWith(arg, "--")) {
    return false;
  }
  // For "--rate=5" the "=" is at index 6, and 6 - 2 gives the length of "rate".
  const std::string name =
      arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
  return name == "nameserver" || name == "call-timeout" || findOption(name) != nullptr;
}

// The pointer leads into m_options, so a later addOption() may invalidate it.
const ToolOption* CommandLine::findOption(const std::string& name) const {
  for (const auto& option : m_options) {
    if (option.name == name) {
      return &option;
    }
  }
  return nullptr;
}

// The order of the branches matters: runtime options are tested before the general "--" branch, or
// --nameserver would be looked up among the tool's options and refused. Results are appended as
// they are found, so those before a mistake remain stored when this throws.
void CommandLine::parse(const std::vector<std::string>& args) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the value of the option at i: the rest of the argument or the next one.
    // An option of this command line in its place means the value was left out.
    auto nextValue = [&](const std::string& option) -> std::string {
      if (i + 1 >= args.size() || isOptionName(args[i + 1])) {
        throw UsageError("option " + option + " needs a value");
      }
      // Leaves i on the value, so the loop's own increment moves on to the argument after it.
      return args[++i];
    };

    // After "--" even "--help" is a positional. A lone "-" and an empty argument are positionals
    // anywhere.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      m_positionals.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      m_help = true;
    } else if (arg == "--version") {
      m_version = true;
    } else if (isRuntimeOption(arg)) {
      // The value must be there, not an option of this command line; the runtime checks it.
      const bool valueApart = arg == "-o" || arg == "-f" || arg == NameServerOption ||
                              (coil::startsWith(arg, OrbPrefix) && arg != OrbHelp);
      if (valueApart && (i + 1 >= args.size() || isOptionName(args[i + 1]))) {
        throw UsageError("option " + arg + " needs a value");
      }
      // parseRuntimeOption() advances i when it takes the value from the next argument; comparing
      // with first later tells "-o X" from "-oX".
      const std::size_t first = i;
      RTC::detail::ManagerArguments runtime;
      if (RTC::detail::parseRuntimeOption(args, i, runtime) ==
          RTC::detail::RuntimeOption::Failed) {
        throw UsageError(runtime.errorText);
      }
      // Kept apart from the runtime's arguments, so managerArguments() does not contain it; a
      // later list replaces an earlier one as a whole.
      if (runtime.nameServers) {
        m_nameServers = runtime.nameServers;
        continue;
      }
      if (!runtime.configFile.empty()) {
        checkReadable(runtime.configFile);
      }
      // No ORB arguments means the option was -f or -o. "-oa:b" leaves i at first and is stored as
      // "-o", "a:b", the same pair as when given apart.
      std::vector<std::string>& kept = runtime.orbArgs.empty() ? m_runtimeArgs : m_orbArgs;
      if (runtime.orbArgs.empty()) {
        // One spelling for the runtime, "-o VALUE", whether given apart or attached.
        kept.push_back(arg.substr(0, 2));
        kept.push_back(i > first ? args[i] : arg.substr(2));
      } else {
        kept.insert(kept.end(), runtime.orbArgs.begin(), runtime.orbArgs.end());
      }
    } else if (coil::startsWith(arg, "--")) {
      const auto equals = arg.find('=');
      const std::string name =
          arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      std::optional<std::string> inlineValue;
      // Splits at the first "=", so "--set=a=b" has the value "a=b". "--set=" has an empty value,
      // which the optional keeps distinct from none. An inline value is not compared with option
      // names, so this form can pass one that looks like an option.
      if (equals != std::string::npos) {
        inlineValue = arg.substr(equals + 1);
      }
      if (name == "call-timeout") {
        m_callTimeout = parseCallTimeout(inlineValue ? *inlineValue : nextValue("--call-timeout"));
        continue;
      }
      const ToolOption* option = findOption(name);
      if (option == nullptr) {
        throw UsageError("unknown option '--" + name + "'");
      }
      if (option->valueName.empty()) {
        if (inlineValue) {
          throw UsageError("option --" + name + " takes no value");
        }
        // The empty string only fills the pair; has() finds the option by its name.
        m_given.emplace_back(name, std::string());
      } else {
        m_given.emplace_back(name, inlineValue ? *inlineValue : nextValue("--" + name));
      }
    } else {
      throw UsageError("unknown option '" + arg +
                       "' (put '--' before arguments that start with '-')");
    }
  }
}

bool CommandLine::has(const std::string& name) const {
  for (const auto& given : m_given) {
    if (given.first == name) {
      return true;
    }
  }
  return false;
}

// Reads to the end so that the last one given wins. An option without a value yields an empty
// string here, not nullopt.
std::optional<std::string> CommandLine::value(const std::string& name) const {
  std::optional<std::string> last;
  for (const auto& given : m_given) {
    if (given.first == name) {
      last = given.second;
    }
  }
  return last;
}

std::vector<std::string> CommandLine::values(const std::string& name) const {
  std::vector<std::string> result;
  for (const auto& given : m_given) {
    if (given.first == name) {
      result.push_back(given.second);
    }
  }
  return result;
}

std::vector<std::string> CommandLine::nameServers() const {
  return m_nameServers ? splitNameServers(*m_nameServers) : std::vector<std::string>{};
}

// ORB options come after all -f and -o pairs, even when typed before them; the order within each
// group is kept.
std::vector<std::string> CommandLine::managerArguments() const {
  std::vector<std::string> result{m_program, "-o", QuietLogger};
  result.insert(result.end(), m_runtimeArgs.begin(), m_runtimeArgs.end());
  result.insert(result.end(), m_orbArgs.begin(), m_orbArgs.end());
  return result;
}

std::string CommandLine::usage() const {
  std::ostringstream out;
  const char* lead = "Usage: ";
  for (const auto& line : m_synopsis) {
    out << lead << m_program << ' ' << line << '\n';
    lead = "  or:  ";  // GNU style, which help2man turns into one SYNOPSIS line each
  }
  out << '\n' << m_description;
  if (!m_description.empty() && m_description.back() != '\n') {
    out << '\n';
  }
  // Help texts start at column 30. "--call-timeout SECONDS" has 22 characters, so 6 spaces follow
  // it; from 28 characters on, the help moves to the next line. An empty left part makes a
  // continuation line.
  auto row = [&out](const std::string& left, const std::string& help) {
    constexpr std::size_t Column = 30;
    out << "  " << left;
    if (left.size() + 2 < Column) {
      out << std::string(Column - left.size() - 2, ' ');
    } else {
      out << "\n" << std::string(Column, ' ');
    }
    out << help << '\n';
  };
  if (!m_options.empty()) {
    out << "\nOptions:\n";
    for (const auto& option : m_options) {
      row("--" + option.name + (option.valueName.empty() ? "" : " " + option.valueName),
          option.help);
    }
  }
  out << "\nCommon options:\n";
  row("--nameserver HOST[:PORT]", "name servers to use, a comma list walked in order");
  row("", std::string("(default: $") + NameServerEnvironment + ", else corba.nameservers)");
  row("--call-timeout SECONDS", "bound on each remote call");
  row("", "(default: " + m_callTimeoutText + ")");
  row("-f FILE", "read the runtime configuration from FILE");
  row("-o KEY:VALUE", "set a runtime configuration key; repeatable, wins over -f");
  row("-ORBoption VALUE", "passed to the ORB");
  row("-h, --help", "print this help and exit");
  row("--version", "print the version and exit");
  out << '\n'
      << (m_exitStatus.empty()
              ? "Exit status: 0 success, 1 refused or failed, 2 usage error or not found.\n"
              : m_exitStatus);
  return out.str();
}

std::string CommandLine::versionText() const {
  return m_program + " (Tolvan) " + TOLVAN_VERSION;
}

// Parsing comes first, so a mistake is reported even when --help is also given; help wins over
// version. The range starts at argv + 1, so argc must be at least 1.
std::optional<int> CommandLine::parseOrExit(int argc, char** argv) {
  try {
    parse(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    return usageError(e.what());
  }
  if (m_help) {
    std::cout << usage();
    return ExitOk;
  }
  if (m_version) {
    std::cout << versionText() << '\n';
    return ExitOk;
  }
  return std::nullopt;
}

// Does not end the process: the caller has to return the status.
int CommandLine::usageError(const std::string& message) const {
  std::cerr << m_program << ": " << message << "\nTry '" << m_program << " --help'.\n";
  return ExitUsage;
}

std::vector<std::string> splitNameServers(const std::string& list) {
  return coil::split(list, ",", true);
}

ArgvBuffer::ArgvBuffer(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    m_storage.emplace_back(arg.begin(), arg.end());
    m_storage.back().push_back('\0');
  }
  // Pointers are taken only after each string has its terminator, because that push_back may move
  // the characters.
  for (auto& chars : m_storage) {
    m_pointers.push_back(chars.data());
  }
  // The closing null is not counted: two arguments give three pointers and an argc of 2.
  m_pointers.push_back(nullptr);
  m_argc = static_cast<int>(args.size());
}

}  // namespace tolvan::tools
