// SPDX-License-Identifier: Apache-2.0
// The connector profile builder: what a connect is asked with, key by key and in order.
#include <OrbFixture.h>

#include <rtm/detail/ConnectorProfileBuilder.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Flattens the list into pairs in list order, so one comparison checks keys, values and their
// order together.
Entries entriesOf(const SDOPackage::NVList& list) {
  Entries entries;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const char* text = nullptr;
    // The text extracted by >>= still belongs to the Any, so the pair takes a copy. A value that
    // holds no string gets a marker instead, because building a std::string from a null pointer is
    // undefined.
    entries.emplace_back(list[i].name.in(), (list[i].value >>= text) ? text : "<not a string>");
  }
  return entries;
}

// A reference that is never called: enough to tell two ports apart.
RTC::PortService_ptr portAt(const char* key) {
  CORBA::Object_var obj = tolvan::test::TestOrb::instance().orb()->string_to_object(
      (std::string("corbaloc:iiop:127.0.0.1:1/") + key).c_str());
  // An ordinary _narrow may have to ask the remote object for its type, and this reference must
  // not be called. The caller owns the result and releases it through a PortService_var.
  return RTC::PortService::_unchecked_narrow(obj);
}

// Setting subscriptionType twice, with other keys in between, shows that "flush" replaces "new" in
// third place rather than being added after "extra".
TEST(ConnectorProfileBuilder, NamesPortsAndPropertiesInTheOrderGiven) {
  RTC::PortService_var first = portAt("first");
  RTC::PortService_var second = portAt("second");
  const RTC::ConnectorProfile profile = RTC::detail::ConnectorProfileBuilder("a_b")
                                            .ports({first.in(), second.in()})
                                            .pushOverCdr()
                                            .subscriptionType("new")
                                            .dataType("IDL:RTC/TimedString:1.0")
                                            .property("extra", "1")
                                            .subscriptionType("flush")
                                            .build();
  EXPECT_STREQ(profile.name.in(), "a_b");
  EXPECT_STREQ(profile.connector_id.in(), "") << "the first port of a connect chooses the id";
  ASSERT_EQ(profile.ports.length(), 2u);
  // Compares what the references denote, not their pointers, so the profile may hold duplicates.
  EXPECT_TRUE(profile.ports[0]->_is_equivalent(first));
  EXPECT_TRUE(profile.ports[1]->_is_equivalent(second));
  // A key set again keeps its place: the tools' overrides replace a default where it stands.
  EXPECT_EQ(entriesOf(profile.properties), (Entries{{"dataport.dataflow_type", "push"},
                                                    {"dataport.interface_type", "corba_cdr"},
                                                    {"dataport.subscription_type", "flush"},
                                                    {"dataport.data_type", "IDL:RTC/TimedString:1.0"},
                                                    {"extra", "1"}}));
}

// The inner block ends the caller's reference before the checks run, so the port is still there
// only if the profile holds a reference of its own.
TEST(ConnectorProfileBuilder, KeepsAGivenIdAndHoldsItsOwnPortReferences) {
  RTC::ConnectorProfile profile;
  {
    RTC::PortService_var only = portAt("only");
    profile = RTC::detail::ConnectorProfileBuilder("raw")
                  .id("raw-1")
                  .port(only.in())
                  .properties({{"a", "1"}, {"b", "2"}, {"a", "3"}})
                  .build();
  }
  EXPECT_STREQ(profile.connector_id.in(), "raw-1");
  ASSERT_EQ(profile.ports.length(), 1u);
  EXPECT_FALSE(CORBA::is_nil(profile.ports[0])) << "released with the caller's reference";
  // The first reference went with the block, so an equal one is made from the same key to compare
  // with.
  RTC::PortService_var same = portAt("only");
  EXPECT_TRUE(profile.ports[0]->_is_equivalent(same));
  // The list sets a=1, b=2, a=3: "a" keeps its first place and takes its last value, as with the
  // named setters.
  EXPECT_EQ(entriesOf(profile.properties), (Entries{{"a", "3"}, {"b", "2"}}));
}

}  // namespace
