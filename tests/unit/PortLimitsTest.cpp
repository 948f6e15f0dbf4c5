// SPDX-License-Identifier: Apache-2.0
// The port.* settings: their documented defaults and values that cannot be used.
#include "port/DataPortSettings.h"
#include "manager/ManagerConfig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

// Compares field by field; a limit missing from this list could change without either test below
// noticing.
bool sameLimits(const RTC::PortLimits& a, const RTC::PortLimits& b) {
  return a.maxConnections == b.maxConnections &&
         a.maxConnectorProperties == b.maxConnectorProperties &&
         a.maxConnectorBytes == b.maxConnectorBytes && a.maxBufferedBytes == b.maxBufferedBytes &&
         a.maxWriteTimeout == b.maxWriteTimeout && a.checkInterval == b.checkInterval &&
         a.unreachableTimeout == b.unreachableTimeout && a.idleTimeout == b.idleTimeout;
}

TEST(PortLimits, TheConfigurationDefaultsAreThePortsOwn) {
  const coil::Properties config(RTC::detail::defaultConfiguration());
  RTC::PortLimits read;
  read.maxConnections = 1;  // every key must be in the table to come back
  read.idleTimeout = 1s;
  read.maxWriteTimeout = 1s;
  std::string reason;
  // Stops here on failure, since comparing limits after a refused read would say nothing about the
  // defaults.
  ASSERT_TRUE(RTC::detail::readPortLimits(config, read, reason)) << reason;
  EXPECT_TRUE(sameLimits(read, RTC::PortLimits()));
}

// Each case sets a single key in an otherwise empty configuration, so the remaining limits keep
// the defaults they were constructed with.
TEST(PortLimits, ValuesThatCannotBeUsedAreNamedAndKeepTheirDefaults) {
  struct Case {
    const char* key;
    const char* value;
    bool accepted;
  };
  // 170 and 171 pin the edge of the combined check while the other limits stand at their defaults,
  // so changing a default can move that edge. Fractions are fine for times (0.25), but a count
  // must be plain digits: 1e3 is refused.
  const Case cases[] = {
      {"port.max_connections", "0", false},         {"port.max_connections", "12", true},
      {"port.max_connections", "-3", false},        {"port.max_connections", "1e3", false},
      {"port.max_buffered_bytes", "4096", true},    {"port.check_interval", "0", false},
      {"port.check_interval", "0.25", true},        {"port.idle_timeout", "60", true},
      {"port.unreachable_timeout", "never", false}, {"port.max_write_timeout", "1e9", false},
      // Together with the profile's bytes, the connection list must stay under the message limit.
      {"port.max_connections", "170", true},        {"port.max_connections", "171", false},
      {"port.max_connections", "5000", false},      {"port.max_connector_bytes", "1000000", false},
  };
  for (const Case& c : cases) {
    coil::Properties config;
    config.setProperty(c.key, c.value);
    RTC::PortLimits limits;
    std::string reason;
    EXPECT_EQ(RTC::detail::readPortLimits(config, limits, reason), c.accepted)
        << c.key << '=' << c.value;
    if (c.accepted) {
      // An accepted value must differ from the default of its key, otherwise this check fails even
      // though the value was read correctly.
      EXPECT_FALSE(sameLimits(limits, RTC::PortLimits())) << c.key << '=' << c.value;
    } else {
      // A refused value must leave the limits untouched, not half updated.
      EXPECT_TRUE(sameLimits(limits, RTC::PortLimits())) << c.key << '=' << c.value;
      // The reason has to quote both key and value, as in "port.max_connections: -3".
      EXPECT_NE(reason.find(std::string(c.key) + ": " + c.value), std::string::npos) << reason;
    }
  }
}

}  // namespace
