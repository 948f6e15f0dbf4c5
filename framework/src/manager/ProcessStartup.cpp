// SPDX-License-Identifier: Apache-2.0
// A program's start-up: command line, configuration, log and ORB, each failure said once.
#include "manager/ProcessStartup.h"

#include "manager/ComponentModules.h"
#include "manager/ManagerConfig.h"
#include "util/Logger.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace RTC {
namespace detail {

namespace {

// Turns a command line into ProcessSettings and then brings up the log and the ORB from them.
// readProcessSettings comes first because startLog and startOrb take what it returns. Findings go
// to standard error while settings are read, and startLog repeats them in the log once it is
// configured. startOrb logs a missing Unix-domain endpoint, so it belongs after startLog. Fatal
// problems end the process here, so a caller that gets a result back can go on.
std::string programName(int argc, char** argv) {
  std::string program = "manager";
  if (argc > 0 && argv != nullptr && argv[0] != nullptr) {
    program = argv[0];
    // Cuts after the last slash: "/usr/bin/foo" has it at index 8, so "foo" remains; a name
    // without a slash stays whole.
    const std::size_t slash = program.rfind('/');
    if (slash != std::string::npos) {
      program = program.substr(slash + 1);
    }
  }
  return program;
}

// What the ORB is made from, for the message when it cannot be.
std::string orbSettings(const ProcessSettings& settings) {
  std::string text;
  for (const char* key : {"corba.endpoints", "corba.endpoint", "corba.args"}) {
    const std::string& value = settings.config.getProperty(key);
    if (!value.empty()) {
      // Only settings with a value are listed, with a comma before each but the first: an endpoint
      // of "::2809" plus -ORB options gives "corba.endpoints '::2809', the -ORB options".
      text += (text.empty() ? "" : ", ") + std::string(key) + " '" + value + "'";
    }
  }
  if (!settings.orbArgs.empty()) {
    text += (text.empty() ? "" : ", ") + std::string("the -ORB options");
  }
  // Empty unless this process is the master, so the hint about another master appears only where
  // it can apply.
  const std::string master = OrbRuntime::masterEndpoint(settings.config);
  if (!master.empty()) {
    text += (text.empty() ? "" : ", ") + std::string("the master's corba.master_manager '") +
            settings.config.getProperty("corba.master_manager") + "' (in use by another master?)";
  }
  return text;
}

}  // namespace

ProcessSettings readProcessSettings(int argc, char** argv) {
  ProcessSettings settings;
  settings.program = programName(argc, argv);
  const std::string& program = settings.program;
  // Stands in for a missing argv, null-terminated like main's; it points into settings.program,
  // which must not change while it is in use.
  const char* const noArgs[] = {program.c_str(), nullptr};
  const ManagerArguments args = (argc > 0 && argv != nullptr)
                                    ? parseManagerArguments(argc, argv)
                                    : parseManagerArguments(1, noArgs);
  if (args.error) {
    std::cerr << program << ": " << args.errorText << "\nTry '" << program << " -h' for help."
              << std::endl;
    std::exit(2);
  }
  if (args.help) {
    std::cout << managerUsage(program, ComponentModules::programExportsRuntime()) << std::flush;
    std::exit(0);
  }
  if (args.version) {
    std::cout << program << " (Tolvan) " << TOLVAN_VERSION << std::endl;
    std::exit(0);
  }
  ConfigOrigins origins;
  try {
    settings.config = loadManagerConfiguration(args, &origins);
  } catch (const ConfigError& e) {
    std::cerr << program << ": cannot read configuration file " << e.file << ": " << e.reason
              << std::endl;
    std::exit(1);
  }
  // Said before anything is created, so that the reason comes before the component's output.
  settings.findings = validateConfiguration(settings.config, &origins);
  // Added as problems before the loop below, so command-line warnings reach both standard error
  // and, through startLog, the log.
  for (const std::string& warning : args.warnings) {
    settings.findings.push_back({ConfigFinding::Kind::Problem, warning});
  }
  for (const ConfigFinding& finding : settings.findings) {
    if (finding.kind == ConfigFinding::Kind::Problem) {
      std::cerr << program << ": " << finding.text << std::endl;
    }
  }
  settings.orbArgs = args.orbArgs;
  return settings;
}

void capMallocArenas() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  // A variable that is set but empty still counts as the environment's choice, since only its
  // presence is tested.
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr ||
      (tunables != nullptr && std::strstr(tunables, "glibc.malloc.arena_max") != nullptr)) {
    return;
  }
  mallopt(M_ARENA_MAX, 1);
}

void startLog(const ProcessSettings& settings) {
  // A log the person cannot get is a start-up problem like any other: said on the console.
  for (const std::string& failure : Logger::instance().configure(settings.config)) {
    std::cerr << settings.program << ": logger.file_name: " << failure << std::endl;
  }
  for (const ConfigFinding& finding : settings.findings) {
    RTC_LOG(finding.kind == ConfigFinding::Kind::Problem ? LogLevel::Warn : LogLevel::Info,
            "manager", finding.text);
  }
}

std::unique_ptr<OrbRuntime> startOrb(const ProcessSettings& settings) {
  std::unique_ptr<OrbRuntime> orb;
  try {
    orb = std::make_unique<OrbRuntime>(settings.config, settings.orbArgs, settings.program);
  } catch (const CORBA::Exception& e) {
    // Built only on failure; when nothing was configured it is empty and the message leaves out
    // the "check" part.
    const std::string made = orbSettings(settings);
    std::cerr << settings.program << ": cannot initialise the ORB: " << e._name()
              << (made.empty() ? "" : " (check " + made + ")") << std::endl;
    std::exit(1);
  }
  // Not fatal: the ORB is already up and peers can still reach it over TCP.
  if (!orb->unixEndpointError().empty()) {
    RTC_LOG(LogLevel::Warn, "manager",
            "no Unix-domain endpoint, TCP only: " << orb->unixEndpointError());
  }
  return orb;
}

}  // namespace detail
}  // namespace RTC
