// SPDX-License-Identifier: Apache-2.0
// Putting together the connector profile a connect or notify_connect is asked with.
#pragma once

#include <rtm/idl/RTCSkel.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace RTC {
namespace detail {

/// A connector profile: a name, an id, the ports in chain order (a connect goes to the first)
/// and string-valued properties in the order they were first set. The id stays empty unless
/// given, so that the first port of a connect chooses one.
class ConnectorProfileBuilder {
public:
  explicit ConnectorProfileBuilder(const std::string& name);

  ConnectorProfileBuilder& id(const std::string& connectorId);
  /// Appends port to the chain; the profile holds a reference of its own.
  ConnectorProfileBuilder& port(PortService_ptr port);
  ConnectorProfileBuilder& ports(std::initializer_list<PortService_ptr> ports);
  ConnectorProfileBuilder& ports(const std::vector<PortService_ptr>& ports);
  /// Sets key to a string value; a key set again keeps its place and takes the new value.
  ConnectorProfileBuilder& property(const std::string& key, const std::string& value);
  /// Each pair as property() sets it, in order.
  ConnectorProfileBuilder& properties(
      const std::vector<std::pair<std::string, std::string>>& properties);

  /// dataport.dataflow_type push and dataport.interface_type corba_cdr, in that order: the only
  /// data flow and interface our ports speak, and the first two keys the tools send.
  ConnectorProfileBuilder& pushOverCdr();
  /// dataport.subscription_type (flush, new, ...).
  ConnectorProfileBuilder& subscriptionType(const std::string& type);
  /// dataport.data_type, a repository ID or a short type name.
  ConnectorProfileBuilder& dataType(const std::string& type);

  ConnectorProfile build() const { return m_profile; }

private:
  ConnectorProfile m_profile;
};

}  // namespace detail
}  // namespace RTC
