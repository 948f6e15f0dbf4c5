// SPDX-License-Identifier: Apache-2.0
// Option parsing shared by the tools: their own options plus the runtime's -f, -o and -ORB….
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tolvan::tools {

/// A command line the tool cannot use; what() is the message, without the program name.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// One long option of a tool, besides the common ones.
struct ToolOption {
  std::string name;         ///< without the leading "--"
  std::string valueName;    ///< shown in the help; empty for an option that takes no value
  std::string help;         ///< one line
  bool repeatable = false;  ///< every value is kept; otherwise the last one wins
};

/// The command line of one tool.
///
/// Common options: -h/--help, --version, --nameserver HOST[:PORT][,…], --call-timeout SECONDS,
/// -f FILE, -o KEY:VALUE
/// (both as "-o X" and "-oX"), -ORBname VALUE (-ORBhelp alone). Long options take "--name
/// VALUE" or "--name=VALUE"; an option of the tool where a value belongs counts as a missing
/// value. Options and positional arguments may be mixed; "--" ends the
/// options. The runtime's options are checked here, so that a mistake is a usage error of the
/// tool (status 2) rather than a failure inside the runtime.
class CommandLine {
public:
  /// synopsis: usage lines without the program name; description: text after them.
  CommandLine(std::string program, std::vector<std::string> synopsis, std::string description);

  /// Replaces the short "Exit status" paragraph at the end of the help by text.
  void setExitStatusText(std::string text);
  /// How the help shows the default of --call-timeout ("5 s").
  void setDefaultCallTimeoutText(std::string text);
  /// Adds a tool option; call before parse().
  void addOption(ToolOption option);
  /// Parses the arguments after argv[0]; throws UsageError.
  void parse(const std::vector<std::string>& args);
  /// Parses argv after argv[0]. Returns the exit status when the tool ends here: a usage error
  /// (reported on standard error), or --help / --version (printed on standard output).
  std::optional<int> parseOrExit(int argc, char** argv);
  /// Reports message and where to find help on standard error; returns the usage status.
  int usageError(const std::string& message) const;

  /// -h or --help was given.
  bool helpRequested() const { return m_help; }
  /// --version was given.
  bool versionRequested() const { return m_version; }
  /// Whether the tool option was given at least once.
  bool has(const std::string& name) const;
  /// The last value of the tool option, if it was given.
  std::optional<std::string> value(const std::string& name) const;
  /// Every value of the tool option, in the order given.
  std::vector<std::string> values(const std::string& name) const;
  /// Arguments that are not options, in order.
  const std::vector<std::string>& positionals() const { return m_positionals; }
  /// The --nameserver list (last one given), empty when the option was not given.
  std::vector<std::string> nameServers() const;
  /// --call-timeout, the bound on each remote call, when it was given.
  std::optional<std::chrono::milliseconds> callTimeout() const { return m_callTimeout; }

  /// argv for RTC::ClientRuntime: program, "-o logger.enable:NO", then the -f, -o and -ORB
  /// options as given, so the runtime reads its configuration the way it always does.
  std::vector<std::string> managerArguments() const;

  /// The --help text.
  std::string usage() const;
  /// The --version line.
  std::string versionText() const;
  /// The program name used in messages.
  const std::string& program() const { return m_program; }

private:
  const ToolOption* findOption(const std::string& name) const;
  bool isOptionName(const std::string& arg) const;

  std::string m_program;
  std::vector<std::string> m_synopsis;
  std::string m_description;
  std::string m_exitStatus;  // empty: the common paragraph
  std::string m_callTimeoutText = "5 s";
  std::vector<ToolOption> m_options;
  std::vector<std::pair<std::string, std::string>> m_given;  // tool options: name, value
  std::vector<std::string> m_runtimeArgs;                    // -f/-o pairs, in order
  std::vector<std::string> m_orbArgs;                        // -ORB… with values
  std::vector<std::string> m_positionals;
  std::optional<std::string> m_nameServers;
  std::optional<std::chrono::milliseconds> m_callTimeout;
  bool m_help = false;
  bool m_version = false;
};

/// A comma list of name servers, each trimmed, empty entries dropped.
std::vector<std::string> splitNameServers(const std::string& list);

/// The environment variable naming the name servers when --nameserver is not given; it wins
/// over corba.nameservers of the configuration, as in the run script.
constexpr const char* NameServerEnvironment = "TOLVAN_NAMESERVER";

/// Owns argument strings and hands them out as a mutable argc/argv pair.
class ArgvBuffer {
public:
  /// Copies the strings.
  explicit ArgvBuffer(const std::vector<std::string>& args);
  ArgvBuffer(const ArgvBuffer&) = delete;
  ArgvBuffer& operator=(const ArgvBuffer&) = delete;

  /// Count of arguments; a reference, as ORB_init-style functions may change it.
  int& argc() { return m_argc; }
  /// Null-terminated array of the arguments.
  char** argv() { return m_pointers.data(); }

private:
  std::vector<std::vector<char>> m_storage;
  std::vector<char*> m_pointers;
  int m_argc = 0;
};

}  // namespace tolvan::tools
