// SPDX-License-Identifier: Apache-2.0
// The start-up check of the configuration: values the runtime cannot use, and keys it does not
// know, each said once with what is done instead.
#pragma once

#include "coil/Properties.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace RTC {
namespace detail {

/// One thing the start-up check found.
struct ConfigFinding {
  /// Problem: the program will not do what was asked; said on standard error and in the log.
  /// Note: a key this runtime knows of but does not act on; said in the log only.
  enum class Kind { Problem, Note };

  Kind kind;
  std::string text;  ///< one line without the program name: setting, value, what is done
  std::string key = {};  ///< the setting it is about, or empty
};

/// Who reads the configuration: a component's process, or a tool that only calls others and
/// so has nothing to say about what only components use (exec_cxt., naming., port. and
/// manager.components. keys of the component's ./rtc.conf, which a tool run beside it reads).
enum class ConfigReader { Component, Tool };

/// Makes this process a tool for validateConfiguration(); call before the manager starts.
void readConfigurationAsTool();

/// Checks the values the runtime reads and every key that was set (by the configuration file
/// or -o; built-in defaults are not looked at). A value that cannot be used is replaced in
/// config by the one used instead, as its finding says; one that makes the component's
/// creation fail (its execution context's rate or type) is left for the creation to refuse.
///
/// Keys are known when the runtime reads them or the framework documents them. A key under
/// one of the runtime's own sections (corba., naming., manager., exec_cxt., logger., timer.,
/// port.)
/// that is not known is a problem, with the nearest known key when one is close; any other key
/// belongs to a component (its category, type or instance name: a shared rtc.conf holds those
/// for every component on the host) unless its section is close to one of the runtime's.
///
/// A finding about a key that origins places in the file starts with "FILE:LINE: ". reader
/// defaults to what readConfigurationAsTool() made this process.
std::vector<ConfigFinding> validateConfiguration(
    coil::Properties& config, const std::map<std::string, std::string>* origins = nullptr,
    std::optional<ConfigReader> reader = std::nullopt);

}  // namespace detail
}  // namespace RTC
