// SPDX-License-Identifier: Apache-2.0
// rtc-ctl connect's connector properties and their check against what ports publish.
#include "ConnectorProperties.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tolvan::tools {
namespace {

// Covers how the list is put together: defaults first, then the data type if one is given, then
// the caller's overrides.
TEST(ConnectorProperties, DefaultsThenOverridesInPlace) {
  const PropertyList properties = connectorProperties(
      std::string("IDL:RTC/TimedString:1.0"),
      {{"dataport.subscription_type", "flush"}, {"dataport.buffer.length", "16"}});
  // The override of the subscription type takes the default's third place instead of being added a
  // second time, while dataport.buffer.length, which has no default, goes to the end.
  const PropertyList expected{{"dataport.dataflow_type", "push"},
                              {"dataport.interface_type", "corba_cdr"},
                              {"dataport.subscription_type", "flush"},
                              {"dataport.data_type", "IDL:RTC/TimedString:1.0"},
                              {"dataport.buffer.length", "16"}};
  EXPECT_EQ(properties, expected);
  // Without a data type no dataport.data_type entry is made, which leaves the dataflow, interface
  // and subscription types.
  EXPECT_EQ(connectorProperties(std::nullopt, {}).size(), 3U);
}

TEST(ConnectorProperties, ParsesAssignments) {
  // The split is at the first equals sign, so a value may contain more of them.
  EXPECT_EQ(parseAssignment("a.b=c=d"), std::make_pair(std::string("a.b"), std::string("c=d")));
  EXPECT_EQ(parseAssignment(" k = v "), std::make_pair(std::string("k"), std::string("v")));
  // An empty value is accepted, but an empty key or a missing equals sign is refused.
  EXPECT_EQ(parseAssignment("k="), std::make_pair(std::string("k"), std::string()));
  EXPECT_THROW(parseAssignment("novalue"), std::invalid_argument);
  EXPECT_THROW(parseAssignment("=v"), std::invalid_argument);
}

// Checks one wanted value against the text a port publishes for the same key.
TEST(ConnectorProperties, PortOffersTable) {
  struct Case {
    const char* key;
    const char* published;
    const char* value;
    bool offered;
  };
  // Ordinary properties are comma lists whose entries are trimmed and compared without regard to
  // case; "Any" or an empty text accepts whatever is asked. Data types are case-sensitive, and a
  // short name matches a full identifier by its type name. Two full identifiers must agree
  // entirely, so IDL:Other/TimedString:1.0 is refused although the short names are equal.
  const Case cases[] = {
      {"dataport.subscription_type", "flush,new,periodic", "new", true},
      {"dataport.subscription_type", "flush, new ,periodic", "new", true},
      {"dataport.subscription_type", "flush,new,periodic", "NEW", true},
      {"dataport.subscription_type", "flush,periodic", "new", false},
      {"dataport.subscription_type", "Any", "whatever", true},
      {"dataport.subscription_type", "", "new", true},
      {"dataport.interface_type", "corba_cdr", "shared_memory", false},
      {"dataport.data_type", "IDL:RTC/TimedString:1.0", "TimedString", true},
      {"dataport.data_type", "TimedString", "IDL:RTC/TimedString:1.0", true},
      {"dataport.data_type", "IDL:RTC/TimedString:1.0", "IDL:RTC/TimedString:1.0", true},
      {"dataport.data_type", "IDL:RTC/TimedString:1.0", "IDL:Other/TimedString:1.0", false},
      {"dataport.data_type", "IDL:RTC/TimedString:1.0", "TimedLong", false},
      {"dataport.data_type", "IDL:RTC/TimedString:1.0", "timedstring", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(portOffers(c.key, c.published, c.value), c.offered)
        << c.key << " [" << c.published << "] " << c.value;
  }
}

TEST(ConnectorProperties, FirstRefusedNamesKeyAndOffer) {
  // Push is found in "push,pull" and passes, new is not in "flush" and is refused, and
  // dataport.extra is not published at all, which does not count as a refusal.
  const PropertyList wanted{{"dataport.dataflow_type", "push"},
                            {"dataport.subscription_type", "new"},
                            {"dataport.extra", "1"}};
  const PropertyList published{{"port.port_type", "DataInPort"},
                               {"dataport.dataflow_type", "push,pull"},
                               {"dataport.subscription_type", "flush"}};
  const auto refused = firstRefused(wanted, published);
  // Fatal, because the optional is dereferenced next.
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->first, "dataport.subscription_type");
  EXPECT_EQ(refused->second, "flush");
  EXPECT_FALSE(firstRefused({{"dataport.extra", "1"}}, published).has_value());
}

}  // namespace
}  // namespace tolvan::tools
