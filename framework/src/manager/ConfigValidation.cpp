// SPDX-License-Identifier: Apache-2.0
// The start-up check of the configuration: values the runtime cannot use, and keys it does not
// know, each said once with what is done instead.
#include "manager/ConfigValidation.h"

#include "port/DataPortSettings.h"
#include "execution/ExecutionContextFactory.h"
#include "execution/ExecutionRate.h"
#include "util/Logger.h"
#include "manager/ManagerConfig.h"
#include "naming/NamingFormat.h"

#include <coil/stringutil.h>
#include <rtm/CorbaNaming.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace RTC {
namespace detail {
namespace {

// Keys the runtime reads besides those of the built-in defaults.
constexpr const char* ReadKeys[] = {
    "corba.endpoint",
    "corba.endpoint_unix",
    "naming.update.rebind",
    "manager.modules.load_path",
    "manager.modules.preload",
    "manager.modules.abs_path_allowed",
    "manager.modules.init_func_prefix",
    "manager.modules.init_func_suffix",
    "manager.components.precreate",
    "manager.components.preactivation",
};

// Keys the framework documents that this runtime leaves alone: a line in the log, no more.
constexpr const char* DocumentedUnusedKeys[] = {
    "config.version",
    "openrtm.version",
    "openrtm.name",
    "corba.id",
    "corba.nameservice.replace_endpoint",
    "corba.alternate_iiop_addresses",
    "corba.endpoint_property",
    "corba.endpoints_ipv4",
    "corba.endpoints_ipv6",
    "manager.shutdown_auto",
    "manager.auto_shutdown_duration",
    "manager.termination_waittime",
    "manager.components.preconnect",
    "manager.components.naming_policy",
    "manager.refstring_path",
    "manager.pid",
    "manager.cpu_affinity",
    "manager.supported_languages",
    "exec_cxt.sync_transition",
    "exec_cxt.sync_activation",
    "exec_cxt.sync_deactivation",
    "exec_cxt.sync_reset",
    "exec_cxt.transition_timeout",
    "exec_cxt.activation_timeout",
    "exec_cxt.deactivation_timeout",
    "exec_cxt.reset_timeout",
    "logger.stream_lock",
    "logger.master_logger",
    "logger.clock_type",
    "logger.escape_sequence_enable",
    "timer.enable",
    "timer.tick",
};

// Documented sections whose keys are open-ended (per language, per master manager, per port).
constexpr const char* DocumentedUnusedSections[] = {
    "manager.modules.",
    "manager.update_master_manager.",
    "port.inport.",
    "port.outport.",
};

// Sections that are the runtime's alone: every key in them must be known.
constexpr const char* RuntimeSections[] = {
    "corba", "naming", "manager", "exec_cxt", "logger", "timer", "port", "config", "openrtm",
};

// A row of BooleanKeys. checkBooleans() writes the fallback into the configuration as YES or NO,
// so later readers find a proper boolean whatever default they pass themselves.
struct BooleanKey {
  const char* key;
  bool fallback;
};

// Switches the runtime reads, with the value used when the text is no boolean.
constexpr BooleanKey BooleanKeys[] = {
    {"naming.enable", true}, {"naming.update.enable", true},       {"naming.update.rebind", false},
    {"logger.enable", true}, {"manager.shutdown_on_nortcs", true}, {"corba.endpoint_unix", true},
    {"manager.is_master", false}, {"manager.corba_servant", true},
    {"exec_cxt.periodic.wake_on_arrival", false},
};

// A file full of unknown keys gets this many lines and a count, not a line each.
constexpr std::size_t ShownUnknownKeys = 10;
// Longer keys and values are cut in messages.
constexpr std::size_t ShownLength = 100;

// These keys serve both to read the value and as the key of a finding, by which
// validateConfiguration() looks up the origin and filters for a tool.
constexpr const char* RateKey = "exec_cxt.periodic.rate";
constexpr const char* TypeKey = "exec_cxt.periodic.type";
constexpr const char* FormatsKey = "naming.formats";
constexpr const char* IntervalKey = "naming.update.interval";
constexpr const char* LevelKey = "logger.log_level";
// Shorter intervals would keep a processor busy asking the name servers; 0 or less turns the
// look off.
constexpr double MinNamingInterval = 0.1;
// The same number as MinNamingInterval, as the text that goes into the message and the
// configuration. Change both together: a smaller text here would put in a value that the check
// itself calls too short.
constexpr const char* MinNamingIntervalText = "0.1";

// "key 'value'", each cut short so that a finding stays one readable line.
std::string quoted(const std::string& key, const std::string& value) {
  // Text of exactly 100 characters stays whole; at 101 the first 100 are kept and "..." is added.
  const auto shown = [](const std::string& text) {
    return text.size() <= ShownLength ? text : text.substr(0, ShownLength) + "...";
  };
  return shown(key) + " '" + shown(value) + "'";
}

// The built-in default of key, as the table has it.
std::string builtInDefault(const std::string& key) {
  const char* const* table = defaultConfiguration();
  // The table is a flat list of key, value, key, value, hence the step of two. It ends at a null
  // or an empty key, and both are tested because either may close it.
  for (; table[0] != nullptr && table[0][0] != '\0'; table += 2) {
    if (key == table[0]) {
      return table[1];
    }
  }
  return {};
}

// Keys that have no effect are included as well, so that they are not called unknown and
// closestMatch() can suggest them. A hit in this list therefore does not mean that the runtime
// acts on the key; isDocumentedUnused() tells the two apart.
std::vector<std::string> knownKeys() {
  std::vector<std::string> keys;
  const char* const* table = defaultConfiguration();
  for (; table[0] != nullptr && table[0][0] != '\0'; table += 2) {
    keys.emplace_back(table[0]);
  }
  keys.insert(keys.end(), std::begin(ReadKeys), std::end(ReadKeys));
  keys.insert(keys.end(), std::begin(DocumentedUnusedKeys), std::end(DocumentedUnusedKeys));
  return keys;
}

bool isDocumentedUnused(const std::string& key) {
  // ReadKeys goes first because the sections below are matched by prefix:
  // "manager.modules.load_path" is read by the runtime, yet it starts with "manager.modules." and
  // would otherwise be reported as having no effect.
  if (std::any_of(std::begin(ReadKeys), std::end(ReadKeys),
                  [&](const char* k) { return key == k; })) {
    return false;
  }
  return std::any_of(std::begin(DocumentedUnusedKeys), std::end(DocumentedUnusedKeys),
                     [&](const char* k) { return key == k; }) ||
         std::any_of(std::begin(DocumentedUnusedSections), std::end(DocumentedUnusedSections),
                     [&](const char* s) { return coil::startsWith(key, s); });
}

const std::vector<std::string>& runtimeSections() {
  // Built on the first call and kept, since checkKeys() may ask for it once per key.
  static const std::vector<std::string> sections(std::begin(RuntimeSections),
                                                 std::end(RuntimeSections));
  return sections;
}

bool inRuntimeSection(const std::string& key) {
  // For "corba.endpoint" this is "corba". A key without a dot is its own section, since find()
  // then gives npos and substr() takes the whole text.
  const std::string section = key.substr(0, key.find('.'));
  return std::any_of(std::begin(RuntimeSections), std::end(RuntimeSections),
                     [&](const char* s) { return section == s; });
}

// Keys that were set, not merely defaulted: the file's and -o's.
std::vector<std::string> setKeys(const coil::Properties& config) {
  std::vector<std::string> keys;
  for (const std::string& key : config.propertyNames()) {
    const coil::Properties* node = config.findNode(key);
    // The node's own value is looked at, not the one getProperty() would give, which may come from
    // the defaults. A key set to nothing is left out as well.
    if (node != nullptr && !node->getValue().empty()) {
      keys.push_back(key);
    }
  }
  return keys;
}

// A set key ends in one of four ways: known and in use, passed silently; documented but without
// effect, a note; in a foreign section, passed silently as a component's own; otherwise a problem.
// Nothing is changed in the configuration.
void checkKeys(const coil::Properties& config, std::vector<ConfigFinding>& findings) {
  const std::vector<std::string> known = knownKeys();
  std::size_t unknown = 0;
  for (const std::string& key : setKeys(config)) {
    // Both tests are needed because the known keys include the documented ones without effect,
    // which still have to get their note.
    if (std::find(known.begin(), known.end(), key) != known.end() && !isDocumentedUnused(key)) {
      continue;
    }
    const std::string value = config.getProperty(key);
    if (isDocumentedUnused(key)) {
      findings.push_back(
          {ConfigFinding::Kind::Note,
           quoted(key, value) + ": this runtime does not act on " + key + "; it has no effect",
           key});
      continue;
    }
    // Outside the runtime's sections a key is a component's (a shared rtc.conf holds them for
    // every component), unless its section is a slip for one of the runtime's.
    if (!inRuntimeSection(key) &&
        coil::closestMatch(key.substr(0, key.find('.')), runtimeSections()).empty()) {
      continue;
    }
    // The count goes on past the limit because the closing line needs the total: 13 unknown keys
    // give 10 lines and "3 more".
    if (++unknown > ShownUnknownKeys) {
      continue;
    }
    const std::string nearest = coil::closestMatch(key, known);
    findings.push_back({ConfigFinding::Kind::Problem,
                        "unknown configuration key " + quoted(key, value) + " ignored" +
                            (nearest.empty() ? "" : " (did you mean " + nearest + "?)"),
                        key});
  }
  // This finding has no key, as it stands for several, so validateConfiguration() neither filters
  // it out for a tool nor finds one origin to put before it.
  if (unknown > ShownUnknownKeys) {
    findings.push_back(
        {ConfigFinding::Kind::Problem,
         std::to_string(unknown - ShownUnknownKeys) + " more unknown configuration keys ignored"});
  }
}

// The configuration is const here: a bad rate or kind is reported but not replaced, unlike the
// values in the checks below that fall back to a default.
void checkContext(const coil::Properties& config, std::vector<ConfigFinding>& findings) {
  const std::string rate = config.getProperty(RateKey);
  if (!parseExecutionRate(rate)) {
    char highest[32];
    std::snprintf(highest, sizeof highest, "%.0f", MaxExecutionRate);
    findings.push_back({ConfigFinding::Kind::Problem,
                        quoted(RateKey, rate) +
                            " is not a rate the execution context can run (a number of Hz above "
                            "0, at most " +
                            highest + "): the component cannot be created",
                        RateKey});
  }
  // Blanks around the kind are dropped, but the rest must equal a known name exactly. The message
  // lists the names from executionContextKinds(), so a kind added there shows up in it without a
  // change here.
  const std::string type = coil::trim(config.getProperty(TypeKey));
  const std::vector<ExecutionContextKind>& known = executionContextKinds();
  if (std::none_of(known.begin(), known.end(),
                   [&](const ExecutionContextKind& kind) { return kind.name == type; })) {
    std::string kinds;
    for (const ExecutionContextKind& kind : known) {
      kinds += (kinds.empty() ? "" : ", ") + kind.name;
    }
    findings.push_back({ConfigFinding::Kind::Problem,
                        quoted(TypeKey, type) + " is not a kind of execution context (known: " +
                            kinds + "): the component cannot be created",
                        TypeKey});
  }
}

// Whether the format gives a usable name whatever its specifiers expand to.
bool isUsableFormat(const std::string& format) {
  std::string sample;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      sample += format[i + 1] == '%' ? "%" : "x";
      // Steps over the character after "%", which has been dealt with together with it; otherwise
      // "%n" would become "xn".
      ++i;
    } else {
      sample += format[i];
    }
  }
  try {
    // Called for its exception alone; the name it returns is dropped. InvalidName means an
    // unusable format, and other exceptions pass on to the caller.
    CorbaNaming::toName(sample.c_str());
    return true;
  } catch (const CosNaming::NamingContext::InvalidName&) {
    return false;
  }
}

void checkNamingFormats(coil::Properties& config, std::vector<ConfigFinding>& findings) {
  if (!coil::toBool(config.getProperty("naming.enable"), true)) {
    return;
  }
  const std::string formats = config.getProperty(FormatsKey);
  std::vector<std::string> usable;
  for (const std::string& format : splitNamingFormats(formats)) {
    if (isUsableFormat(format)) {
      usable.push_back(format);
    } else {
      findings.push_back({ConfigFinding::Kind::Problem,
                          quoted(FormatsKey, formats) + ": '" + format +
                              "' is not a name path (id.kind parts separated by '/'); "
                              "skipped",
                          FormatsKey});
    }
  }
  if (!usable.empty()) {
    std::string joined;
    for (const std::string& format : usable) {
      joined += (joined.empty() ? "" : ",") + format;
    }
    // Written back only on a difference, so a list that was fine is not set again. With one bad
    // format among three, the other two are joined by a comma and stored.
    if (joined != formats) {
      config.setProperty(FormatsKey, joined);
    }
    return;
  }
  // Reached when the list is empty or wholly unusable. The findings for single formats remain, so
  // two bad formats and nothing else give three findings: two skipped, and this one naming the
  // replacement.
  const std::string fallback = builtInDefault(FormatsKey);
  findings.push_back({ConfigFinding::Kind::Problem, quoted(FormatsKey, formats) +
                                                        " gives no name path: using " + fallback +
                                                        " (naming.enable: NO registers no names)",
                    FormatsKey});
  config.setProperty(FormatsKey, fallback);
}

void checkBooleans(coil::Properties& config, std::vector<ConfigFinding>& findings) {
  for (const BooleanKey& entry : BooleanKeys) {
    const std::string value = config.getProperty(entry.key);
    // toBool() returns the given default when it does not recognise the text, so reading with both
    // defaults shows whether it did: "YES" gives true twice, while "maybe" gives true and then
    // false and is reported.
    if (coil::trim(value).empty() || coil::toBool(value, true) == coil::toBool(value, false)) {
      continue;  // unset, or a boolean either way it is read
    }
    const char* used = entry.fallback ? "YES" : "NO";
    findings.push_back({ConfigFinding::Kind::Problem,
                        quoted(entry.key, value) + " is neither YES nor NO: using " + used,
                        entry.key});
    config.setProperty(entry.key, used);
  }
}

// Sorts the text into four cases: blank, left alone; a positive number under the minimum, raised
// to it; another finite number, kept, with 0 or less meaning off; and anything else, replaced by
// the built-in default.
void checkNamingInterval(coil::Properties& config, std::vector<ConfigFinding>& findings) {
  const std::string value = coil::trim(config.getProperty(IntervalKey));
  if (value.empty()) {
    return;
  }
  char* end = nullptr;
  // strtod() sets errno on a range error but does not clear it on success. Without this line an
  // ERANGE left by an earlier call would make a good value look out of range.
  errno = 0;
  const double seconds = std::strtod(value.c_str(), &end);
  // The whole text must be the number: "5s" stops at the "s" and is refused. Blanks at the end do
  // no harm, since the value was trimmed above.
  const bool parsed = end != value.c_str() && *end == '\0';
  // A positive number too small for a double (1e-400) is short, not off.
  const bool underflow = parsed && errno == ERANGE && std::fabs(seconds) < 1 && value[0] != '-';
  // isfinite() turns away "inf" and "nan", which strtod() accepts without an error, and also
  // "1e400", which overflows to infinity. Of the range errors, only the underflow singled out
  // above still counts as a number.
  const bool number = parsed && std::isfinite(seconds) && (errno == 0 || underflow);
  // Underflow is named separately because the result may be exactly 0, which would otherwise pass
  // for switched off. So 0.05 and 1e-400 become 0.1, 0.1 itself is kept, and 0 and -1 go on to the
  // next test.
  if (number && (underflow || seconds > 0.0) && seconds < MinNamingInterval) {
    findings.push_back({ConfigFinding::Kind::Problem,
                        quoted(IntervalKey, value) + " is shorter than " + MinNamingIntervalText +
                            " s: using " + MinNamingIntervalText,
                        IntervalKey});
    config.setProperty(IntervalKey, MinNamingIntervalText);
    return;
  }
  if (number) {
    return;
  }
  const std::string fallback = builtInDefault(IntervalKey);
  findings.push_back(
      {ConfigFinding::Kind::Problem,
       quoted(IntervalKey, value) + " is not a number of seconds: using " + fallback,
       IntervalKey});
  config.setProperty(IntervalKey, fallback);
}

// Runs the reader of the port limits for its verdict and drops the limits it filled in. It gives
// back one reason, so there is at most one finding here, and the configuration stays as it was.
void checkPortLimits(const coil::Properties& config, std::vector<ConfigFinding>& findings) {
  PortLimits limits;
  std::string reason;
  // The key is the text before the first colon or blank of the reason, and it has to be exact: the
  // origin is looked up by it, and the filter for a tool goes by its prefix.
  if (!readPortLimits(config, limits, reason)) {
    // The reason starts with the key it is about.
    findings.push_back(
        {ConfigFinding::Kind::Problem, reason, reason.substr(0, reason.find_first_of(": "))});
  }
}

void checkLogLevel(coil::Properties& config, std::vector<ConfigFinding>& findings) {
  const std::string value = config.getProperty(LevelKey);
  // A blank level is not reported and stays as it is; the default is put in only for text that
  // parseLogLevel() refuses.
  if (coil::trim(value).empty() || parseLogLevel(value)) {
    return;
  }
  const std::string fallback = builtInDefault(LevelKey);
  findings.push_back({ConfigFinding::Kind::Problem,
                      quoted(LevelKey, value) +
                          " is not a level (SILENT, FATAL, ERROR, WARN, INFO, DEBUG, TRACE, "
                          "VERBOSE, PARANOID): using " +
                          fallback,
                      LevelKey});
  config.setProperty(LevelKey, fallback);
}

// Sections whose keys only a component acts on.
constexpr const char* ComponentSections[] = {"exec_cxt.", "naming.", "port.",
                                             "manager.components."};

// The reader assumed when validateConfiguration() is not told one. It is shared by the whole
// process and atomic, so it may be set on one thread while another validates.
std::atomic<ConfigReader> g_reader{ConfigReader::Component};

// The entries end in a dot, so "port." covers the keys below that section and not a longer word
// such as "portal". An empty key matches none of them.
bool onlyComponentsUse(const std::string& key) {
  return std::any_of(std::begin(ComponentSections), std::end(ComponentSections),
                     [&](const char* section) { return coil::startsWith(key, section); });
}

// checkKeys() has to come first: later checks overwrite bad values in config, and its messages
// would then quote the replacement instead of what was set. The findings keep the order of these
// calls.
std::vector<ConfigFinding> checkAll(coil::Properties& config) {
  std::vector<ConfigFinding> findings;
  checkKeys(config, findings);
  checkContext(config, findings);
  checkNamingFormats(config, findings);
  checkBooleans(config, findings);
  checkNamingInterval(config, findings);
  checkPortLimits(config, findings);
  checkLogLevel(config, findings);
  return findings;
}

}  // namespace

// Affects later calls of validateConfiguration() that name no reader; findings already returned
// stay as they are.
void readConfigurationAsTool() {
  g_reader = ConfigReader::Tool;
}

// Corrects config in place and returns what was found. The checks run in full whoever the reader
// is, so a tool too gets the replaced values and is merely not told about those that concern
// components.
std::vector<ConfigFinding> validateConfiguration(
    coil::Properties& config, const std::map<std::string, std::string>* origins,
    std::optional<ConfigReader> reader) {
  std::vector<ConfigFinding> findings = checkAll(config);
  // A reader passed by the caller wins over the one set for the process.
  if (reader.value_or(g_reader.load()) == ConfigReader::Tool) {
    findings.erase(std::remove_if(findings.begin(), findings.end(),
                                  [](const ConfigFinding& f) { return onlyComponentsUse(f.key); }),
                   findings.end());
  }
  if (origins != nullptr) {
    for (ConfigFinding& finding : findings) {
      // The origin is put before the message, followed by a colon. A finding whose key has no
      // entry, such as a default that nobody set, keeps its text unchanged.
      const auto origin = origins->find(finding.key);
      if (origin != origins->end()) {
        finding.text = origin->second + ": " + finding.text;
      }
    }
  }
  return findings;
}

}  // namespace detail
}  // namespace RTC
