// SPDX-License-Identifier: Apache-2.0
// Connector properties the tools send, and the check of each against what a port publishes.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvan::tools {

/// Properties as ordered key/value pairs.
using PropertyList = std::vector<std::pair<std::string, std::string>>;

/// "key=value" split at the first '='; throws std::invalid_argument without '=' or with an
/// empty key.
std::pair<std::string, std::string> parseAssignment(const std::string& text);

/// What connect sends: dataport.dataflow_type push, dataport.interface_type corba_cdr,
/// dataport.subscription_type new, dataport.data_type (when known), each replaced by an
/// override of the same key; other overrides follow in the order given.
PropertyList connectorProperties(const std::optional<std::string>& dataType,
                                 const PropertyList& overrides);

/// Whether a port publishing the comma list `published` for key accepts value: an empty list or
/// one containing "any" (any case) accepts everything; values compare case-blind, data types
/// also across the repository-ID and short forms ("IDL:RTC/TimedString:1.0" = "TimedString").
bool portOffers(const std::string& key, const std::string& published, const std::string& value);

/// The first wanted property that a port with the published properties refuses, as its key and
/// the list the port offers for it; nullopt when all pass. A key the port does not publish passes.
std::optional<std::pair<std::string, std::string>> firstRefused(const PropertyList& wanted,
                                                                const PropertyList& published);

}  // namespace tolvan::tools
