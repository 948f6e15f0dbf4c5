// SPDX-License-Identifier: Apache-2.0
// Putting together the connector profile a connect or notify_connect is asked with.
#include <rtm/detail/ConnectorProfileBuilder.h>

#include <rtm/detail/NVListUtil.h>

namespace RTC {
namespace detail {

ConnectorProfileBuilder::ConnectorProfileBuilder(const std::string& name) {
  // Assigning a const char* makes the profile copy the text, so it does not depend on the caller's
  // string afterwards.
  m_profile.name = name.c_str();
  m_profile.connector_id = "";
}

ConnectorProfileBuilder& ConnectorProfileBuilder::id(const std::string& connectorId) {
  m_profile.connector_id = connectorId.c_str();
  return *this;
}

ConnectorProfileBuilder& ConnectorProfileBuilder::port(PortService_ptr port) {
  const CORBA::ULong n = m_profile.ports.length();
  // Growing the sequence keeps the ports already there; with two present, n is 2 and the new one
  // goes to index 2.
  m_profile.ports.length(n + 1);
  // The sequence takes over the reference assigned to it and releases it later. Duplicating leaves
  // the caller's own reference intact; without it the same one would be released twice.
  m_profile.ports[n] = PortService::_duplicate(port);
  return *this;
}

ConnectorProfileBuilder& ConnectorProfileBuilder::ports(
    std::initializer_list<PortService_ptr> ports) {
  // Ports are appended in the order given, which matters because checkConnectorAnswer() compares
  // port lists by position.
  for (PortService_ptr each : ports) {
    port(each);
  }
  return *this;
}

ConnectorProfileBuilder& ConnectorProfileBuilder::ports(const std::vector<PortService_ptr>& ports) {
  for (PortService_ptr each : ports) {
    port(each);
  }
  return *this;
}

ConnectorProfileBuilder& ConnectorProfileBuilder::property(const std::string& key,
                                                           const std::string& value) {
  // The other property setters all end up here, so whatever holds for setString() holds for them
  // too.
  setString(m_profile.properties, key.c_str(), value.c_str());
  return *this;
}

ConnectorProfileBuilder& ConnectorProfileBuilder::properties(
    const std::vector<std::pair<std::string, std::string>>& properties) {
  for (const auto& [key, value] : properties) {
    property(key, value);
  }
  return *this;
}

ConnectorProfileBuilder& ConnectorProfileBuilder::pushOverCdr() {
  // These are the dataflow and interface types an input port's checkConnectionType() accepts.
  return property("dataport.dataflow_type", "push").property("dataport.interface_type", "corba_cdr");
}

ConnectorProfileBuilder& ConnectorProfileBuilder::subscriptionType(const std::string& type) {
  return property("dataport.subscription_type", type);
}

ConnectorProfileBuilder& ConnectorProfileBuilder::dataType(const std::string& type) {
  // Not checked here: the input port compares it with its type id and its short type name, and
  // either will do.
  return property("dataport.data_type", type);
}

}  // namespace detail
}  // namespace RTC
