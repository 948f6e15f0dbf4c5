// SPDX-License-Identifier: Apache-2.0
// Reads a connection's settings from the dataport subtree of its connector profile.
#include "port/DataPortSettings.h"

#include <coil/stringutil.h>

#include <charconv>
#include <limits>
#include <cmath>
#include <cstdlib>

namespace RTC {
namespace detail {

namespace {
// What the listed connections may take together: each is counted at its bound plus what the
// port adds to it (its id, the port references; about 1 KiB), so that the port's profile stays
// well under omniORB's 2 MB message limit whatever peers send.
constexpr std::size_t ConnectorOverheadBytes = 1024;
constexpr std::size_t MaxListedConnectorBytes = 1536 * 1024;

bool listFits(const PortLimits& limits) {
  // Dividing avoids the overflow that multiplying two large counts could cause. With
  // maxConnectorBytes at 65536 each connection counts as 66560 bytes, and 1572864 / 66560 allows
  // 23 connections.
  return limits.maxConnections <=
         MaxListedConnectorBytes / (limits.maxConnectorBytes + ConnectorOverheadBytes);
}

// Compared case-blind: the values are ours and peers differ in case.
bool acceptsValue(const coil::Properties& dataport, const char* key, const char* wanted) {
  const std::string& value = dataport.getProperty(key);
  // An absent or blank key passes. Only the peer's value is normalized, so wanted has to be given
  // in normalized form.
  return coil::trim(value).empty() || coil::normalize(value) == wanted;
}

// Writes count only on success, so callers can pass the field that already holds the fallback
// value.
bool parseCount(const std::string& text, std::size_t& count) {
  const std::string value = coil::trim(text);
  unsigned long long parsed = 0;
  const char* end = value.data() + value.size();
  const auto result = std::from_chars(value.data(), end, parsed);
  // from_chars takes no sign for an unsigned type and stops at the first other character, so "-5",
  // "+5" and "12x" all fail, as does a number too large for the type. Capping at half the size_t
  // range leaves room for sums such as the one in listFits.
  if (value.empty() || result.ec != std::errc() || result.ptr != end || parsed == 0 ||
      parsed > std::numeric_limits<std::size_t>::max() / 2) {
    return false;
  }
  count = static_cast<std::size_t>(parsed);
  return true;
}

bool parseSeconds(const std::string& text, std::chrono::nanoseconds& timeout) {
  const std::string value = coil::trim(text);
  if (value.empty()) {
    return false;
  }
  char* end = nullptr;
  const double seconds = std::strtod(value.c_str(), &end);
  // strtod also accepts "nan" and "inf", which isfinite turns away, and the end check refuses
  // "1.5s". The upper bound has to be tested before the cast below: 86400 s is 8.64e13 ns and
  // fits, while an unbounded double might not. Zero passes; callers that can't use it must test
  // for it.
  if (end != value.c_str() + value.size() || !std::isfinite(seconds) || seconds < 0.0 ||
      seconds > MaxWriteTimeoutSeconds) {
    return false;
  }
  timeout =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
  return true;
}
}  // namespace

const coil::Properties& dataportNode(const coil::Properties& connectorProperties) {
  // Static so that the returned reference stays valid after the call. In the other case the
  // reference points into connectorProperties, which must outlive its use.
  static const coil::Properties empty;
  const coil::Properties* node = connectorProperties.findNode("dataport");
  return node != nullptr ? *node : empty;
}

std::string checkConnectionType(const coil::Properties& dataport, const std::string& typeId,
                                const std::string& typeName) {
  if (!acceptsValue(dataport, "interface_type", "corba_cdr")) {
    return "interface type " + dataport.getProperty("interface_type") + " is not corba_cdr";
  }
  if (!acceptsValue(dataport, "dataflow_type", "push")) {
    return "dataflow type " + dataport.getProperty("dataflow_type") + " is not push";
  }
  // Unlike the two values above, the data type is only trimmed, so its case has to match.
  const std::string dataType = coil::trim(dataport.getProperty("data_type"));
  if (!dataType.empty() && dataType != typeId && dataType != typeName) {
    return "data type " + dataType + " is not " + typeId;
  }
  return std::string();
}

bool readEndian(const coil::Properties& dataport, bool& littleEndian) {
  const std::vector<std::string> entries =
      coil::split(dataport.getProperty("serializer.cdr.endian"), ",", true);
  // A value of nothing but blanks and commas leaves no entries either and counts as absent.
  if (entries.empty()) {
    littleEndian = true;  // peers that send no key use little-endian
    return true;
  }
  // The sender's order decides, and unknown entries are skipped: "other,big,little" selects
  // big-endian.
  for (const std::string& entry : entries) {
    const std::string order = coil::normalize(entry);
    if (order == "little" || order == "big") {
      littleEndian = order == "little";
      return true;
    }
  }
  return false;
}

// Stops at the first bad value, and by then settings may already hold earlier ones: a valid length
// stays stored when the timeout is refused. Callers should pass a copy they can discard, as
// publishInterfaces does.
bool readSinkSettings(const coil::Properties& dataport, SinkSettings& settings,
                      std::string& reason) {
  const std::string& length = dataport.getProperty("buffer.length");
  // Zero can stand for "not given" because parseCount never yields it.
  std::size_t parsedLength = 0;
  if (!coil::trim(length).empty() &&
      (!parseCount(length, parsedLength) || parsedLength > MaxBufferLength)) {
    reason =
        "buffer length " + length + " is not a number from 1 to " + std::to_string(MaxBufferLength);
    return false;
  }
  if (parsedLength != 0) {
    settings.bufferLength = parsedLength;
  }
  const std::string policy = coil::normalize(dataport.getProperty("buffer.write.full_policy"));
  if (policy == "overwrite") {
    settings.fullPolicy = FullPolicy::Overwrite;
  } else if (policy == "do_nothing") {
    settings.fullPolicy = FullPolicy::Refuse;
  } else if (policy == "block") {
    settings.fullPolicy = FullPolicy::Block;
    // Set before the timeout key is read, so that an explicit timeout replaces it: block with
    // "0.5" ends at 500 ms, block alone at 1 s. This also replaces any timeout settings held on
    // entry.
    settings.writeTimeout = std::chrono::seconds(1);  // the documented default for block
  } else if (!policy.empty()) {
    reason = "buffer full policy " + policy + " is not overwrite, do_nothing or block";
    return false;
  }
  const std::string& timeout = dataport.getProperty("buffer.write.timeout");
  // Checked under every policy, so a malformed timeout refuses the connection even when the policy
  // never waits.
  if (!coil::trim(timeout).empty() && !parseSeconds(timeout, settings.writeTimeout)) {
    reason = "buffer write timeout " + timeout + " is not a number of seconds from 0 to " +
             std::to_string(static_cast<long>(MaxWriteTimeoutSeconds));
    return false;
  }
  if (!readEndian(dataport, settings.littleEndian)) {
    reason = "no supported byte order in " + dataport.getProperty("serializer.cdr.endian");
    return false;
  }
  return true;
}

// Unlike readSinkSettings, this carries on after a bad value: the remaining keys are still
// applied, and only the first problem is reported.
bool readPortLimits(const coil::Properties& config, PortLimits& limits, std::string& reason) {
  struct Count {
    const char* key;
    std::size_t* value;
  };
  struct Seconds {
    const char* key;
    std::chrono::nanoseconds* value;
    // Zero is meaningful only for the idle timeout, where checkPeers takes it as no idle check.
    bool zeroAllowed;
  };
  const Count counts[] = {
      {"port.max_connections", &limits.maxConnections},
      {"port.max_connector_properties", &limits.maxConnectorProperties},
      {"port.max_connector_bytes", &limits.maxConnectorBytes},
      {"port.max_buffered_bytes", &limits.maxBufferedBytes},
  };
  const Seconds durations[] = {
      {"port.max_write_timeout", &limits.maxWriteTimeout, false},
      {"port.check_interval", &limits.checkInterval, false},
      {"port.unreachable_timeout", &limits.unreachableTimeout, false},
      {"port.idle_timeout", &limits.idleTimeout, true},
  };
  // Must start empty, since both the "first problem only" rule and the return value depend on it.
  reason.clear();
  const auto refuse = [&reason](const std::string& why) {
    if (reason.empty()) {
      reason = why + "; its default is used";
    }
  };
  // The values on entry, kept as the fallback for a pair of counts that is valid singly but too
  // large together.
  const PortLimits given = limits;
  for (const Count& c : counts) {
    const std::string& text = config.getProperty(c.key);
    if (!coil::trim(text).empty() && !parseCount(text, *c.value)) {
      refuse(std::string(c.key) + ": " + text + " is not a whole number above 0");
    }
  }
  // Runs once both counts are parsed, since only their combination matters. The connection count
  // falls back first, the byte limit only if that is not enough. With entry values of 16 and
  // 65536, asking for 100 connections returns to 16; also asking for 1048576 bytes allows just 1,
  // so both are reset. The entry values must fit together themselves, as they are not tested
  // again.
  if (!listFits(limits)) {
    const PortLimits asked = limits;
    // A configured count equal to the entry value is treated as not given, and the message then
    // names the byte limit instead.
    const bool connectionsGiven = asked.maxConnections != given.maxConnections;
    limits.maxConnections = given.maxConnections;
    std::string used = std::to_string(given.maxConnections) + " is used";
    if (!listFits(limits)) {
      limits.maxConnectorBytes = given.maxConnectorBytes;
      used = connectionsGiven ? std::to_string(given.maxConnections) + " and " +
                                    std::to_string(given.maxConnectorBytes) + " are used"
                              : std::to_string(given.maxConnectorBytes) + " is used";
    }
    const std::string named =
        connectionsGiven
            ? "port.max_connections: " + std::to_string(asked.maxConnections) +
                  " with port.max_connector_bytes " + std::to_string(asked.maxConnectorBytes)
            : "port.max_connector_bytes: " + std::to_string(asked.maxConnectorBytes) +
                  " with port.max_connections " + std::to_string(asked.maxConnections);
    // The limits are reset above in any case; only the message gives way to an earlier one.
    if (reason.empty()) {
      reason = named + " could list more than " + std::to_string(MaxListedConnectorBytes) +
               " bytes of connections; " + used;
    }
  }
  for (const Seconds& d : durations) {
    const std::string& text = config.getProperty(d.key);
    // Parsed into a local first, because parseSeconds accepts zero and would overwrite the limit
    // before the zero test could refuse it.
    std::chrono::nanoseconds parsed{0};
    if (coil::trim(text).empty()) {
      continue;
    }
    // The test is on whole nanoseconds, so a positive value such as 1e-10 is cut to zero and
    // refused where zero is not allowed.
    if (!parseSeconds(text, parsed) || (!d.zeroAllowed && parsed <= std::chrono::nanoseconds(0))) {
      refuse(std::string(d.key) + ": " + text + " is not a number of seconds " +
             (d.zeroAllowed ? "from 0" : "above 0") + " to " +
             std::to_string(static_cast<long>(MaxWriteTimeoutSeconds)));
      continue;
    }
    *d.value = parsed;
  }
  return reason.empty();
}

}  // namespace detail
}  // namespace RTC
