// SPDX-License-Identifier: Apache-2.0
// Reads a connection's settings from the dataport subtree of its connector profile.
#pragma once

#include <coil/Properties.h>
#include <rtm/detail/InPortSink.h>
#include <rtm/PortLimits.h>

#include <cstddef>
#include <string>

namespace RTC {
namespace detail {

/// The largest dataport.buffer.length accepted. Slots are allocated as samples arrive and the
/// port's byte budget bounds what they hold; this keeps one connection's slots bounded too.
constexpr std::size_t MaxBufferLength = 65536;
/// The longest dataport.buffer.write.timeout accepted, in seconds.
constexpr double MaxWriteTimeoutSeconds = 86400.0;

/// The "dataport" subtree of a connector's properties (an empty tree when there is none).
const coil::Properties& dataportNode(const coil::Properties& connectorProperties);

/// Checks interface_type (corba_cdr), dataflow_type (push) and data_type (typeId or typeName)
/// of the dataport subtree; an absent key passes. Empty when accepted, else the reason.
std::string checkConnectionType(const coil::Properties& dataport, const std::string& typeId,
                                const std::string& typeName);

/// The byte order from serializer.cdr.endian: the first supported entry of the comma list, or
/// little when the key is absent. False (littleEndian untouched) when no entry is supported.
bool readEndian(const coil::Properties& dataport, bool& littleEndian);

/// Fills settings from buffer.length, buffer.write.full_policy, buffer.write.timeout and
/// serializer.cdr.endian; keys that are absent keep the values settings held on entry. False
/// with the reason for a value that cannot be used.
bool readSinkSettings(const coil::Properties& dataport, SinkSettings& settings,
                      std::string& reason);

/// Reads the port.* keys of the runtime's configuration into limits; absent keys and values
/// that cannot be used keep what limits held on entry. False, with the key, the value and why
/// for the first value that cannot be used.
bool readPortLimits(const coil::Properties& config, PortLimits& limits, std::string& reason);

}  // namespace detail
}  // namespace RTC
