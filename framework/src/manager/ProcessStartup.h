// SPDX-License-Identifier: Apache-2.0
// What every program of the runtime does first: its command line and configuration read, its
// log opened, its ORB started, each problem said on standard error as the person ran it.
#pragma once

#include "manager/ConfigValidation.h"
#include "manager/OrbRuntime.h"

#include <coil/Properties.h>

#include <memory>
#include <string>
#include <vector>

namespace RTC {
namespace detail {

/// A program's start-up settings, read once.
struct ProcessSettings {
  std::string program;                  ///< argv[0] without its directory
  coil::Properties config;              ///< defaults, rtc.conf, -f, -o, -p
  std::vector<ConfigFinding> findings;  ///< what the checks found, problems said already
  std::vector<std::string> orbArgs;     ///< the -ORB options
};

/// Reads the command line and the configuration as the manager does. Ends the process for -h
/// and --version (status 0), a bad command line (2) and a configuration file that cannot be
/// read (1), after one line saying so; problems the checks find are said on standard error.
ProcessSettings readProcessSettings(int argc, char** argv);

/// Has the allocator keep one arena for all the threads of the process, unless the environment
/// chose (MALLOC_ARENA_MAX, or arena_max in GLIBC_TUNABLES). glibc gives each thread that
/// allocates an arena of its own, which keeps what the thread freed private to it: a manager's
/// threads are few, and the one that served a connection keeps tens of KiB that way. The hot
/// pair, the ORB thread that allocates a sample and the reader that frees it, share an arena in
/// either case. Call it before the threads start.
void capMallocArenas();

/// Configures the log from settings.config (a log that cannot be opened is said on standard
/// error) and writes the findings into it.
void startLog(const ProcessSettings& settings);

/// The ORB made from the settings; ends the process with status 1, after one line naming the
/// settings it was made from, when it cannot start.
std::unique_ptr<OrbRuntime> startOrb(const ProcessSettings& settings);

}  // namespace detail
}  // namespace RTC
