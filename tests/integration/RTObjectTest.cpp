// SPDX-License-Identifier: Apache-2.0
// The component servant with a real ORB: what peers read, initialisation, contexts, exit.
#include "OrbFixture.h"
#include "execution/PeriodicExecutionContext.h"
#include "RecordingComponent.h"

#include <ComponentReference.h>
#include <rtm/InPort.h>
#include <rtm/OutPort.h>
#include <rtm/detail/ConnectorProfileBuilder.h>
#include <rtm/idl/BasicDataTypeSkel.h>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using RTC::detail::PeriodicExecutionContext;
using tolvan::test::ComponentPtr;
using tolvan::test::makeComponent;
using tolvan::test::RecordingComponent;

// A recording component with one input and one output port, added in onInitialize.
class PortedComponent : public RecordingComponent {
public:
  // Members are set up in the order they are declared, not in the order written here, so the two
  // strings exist before the ports that are given them.
  explicit PortedComponent(const coil::Properties& prop)
      : RecordingComponent(prop), m_inIn("in", m_in), m_outOut("out", m_out) {}

  // Runs inside initialize(). The ports are added before the base call, so they are there even in
  // a component told to fail onInitialize; the base's return code is the result. Adding "in" a
  // second time must be refused, and the test reads that from duplicateAdded.
  RTC::ReturnCode_t onInitialize() override {
    addedIn = addInPort("in", m_inIn);
    addedOut = addOutPort("out", m_outOut);
    duplicateAdded = addInPort("in", m_inIn);
    return RecordingComponent::onInitialize();
  }

  RTC::PortService_ptr inRef() { return m_inIn.getPortRef(); }
  RTC::PortService_ptr outRef() { return m_outOut.getPortRef(); }

  // Each flag starts at the opposite of what the test expects, so an onInitialize that never ran
  // shows up as a failure.
  bool addedIn = false;
  bool addedOut = false;
  bool duplicateAdded = true;

private:
  // Keep the strings above the ports: the ports receive them in their constructors and, members
  // being destroyed in reverse order, go before them.
  RTC::TimedString m_in;
  RTC::TimedString m_out;
  RTC::InPort<RTC::TimedString> m_inIn;
  RTC::OutPort<RTC::TimedString> m_outOut;
};

using tolvan::test::referenceOf;

// Copies a name/value list into a map, so that tests can compare it whole and without regard to
// order. A value that is no string is recorded as a failure and entered as "", and the loop goes
// on; if a name came twice, the later value would win.
std::map<std::string, std::string> stringValues(const SDOPackage::NVList& list) {
  std::map<std::string, std::string> values;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const char* value = nullptr;
    // The extracted pointer still belongs to the Any, so it must not be freed; the map takes a
    // copy that outlives the list. ASSERT_TRUE would not compile here, because it returns without
    // a value.
    EXPECT_TRUE(list[i].value >>= value) << list[i].name.in() << " is no string";
    values[list[i].name.in()] = value != nullptr ? value : "";
  }
  return values;
}

// Contexts that the test attaches by hand; nobody owns them.
class LooseContexts {
public:
  // Servant_var takes over the reference that new leaves on the servant. A failed activation is
  // recorded without stopping, since gtest's fatal assertions cannot be used in a constructor.
  LooseContexts(PortableServer::POA_ptr poa, int count) {
    for (int i = 0; i < count; ++i) {
      m_servants.emplace_back(new PeriodicExecutionContext({100.0, false}));
      EXPECT_TRUE(m_servants.back()->activate(poa));
    }
  }
  // Deactivation has to come first: the vector gives up its references to the servants after this
  // body has run.
  ~LooseContexts() {
    for (auto& servant : m_servants) {
      servant->deactivate();
    }
  }
  // Two holders of the same servants would each deactivate them.
  LooseContexts(const LooseContexts&) = delete;
  LooseContexts& operator=(const LooseContexts&) = delete;

  // The index is not checked; it must be below the count given to the constructor.
  RTC::ExecutionContext_ptr operator[](std::size_t i) { return m_servants[i]->getObjRef(); }

private:
  std::vector<PortableServer::Servant_var<PeriodicExecutionContext>> m_servants;
};

class RTObjectTest : public tolvan::test::OrbFixture {};

// Walks through the calls a peer makes to show a component, on one that is initialised but not
// activated. Calls with nothing to list must answer with an empty list or a nil reference, not
// with an exception.
TEST_F(RTObjectTest, ListingCallsAnswerWithTheExpectedValues) {
  coil::Properties prop = RecordingComponent::profile("Listed0");
  // Differs from the default of 1000, so the rate read back from the context at the end proves
  // that this key was used.
  prop.setProperty("exec_cxt.periodic.rate", "200");
  auto comp = makeComponent<PortedComponent>(prop);
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  EXPECT_TRUE(comp->addedIn);
  EXPECT_TRUE(comp->addedOut);
  EXPECT_FALSE(comp->duplicateAdded);
  RTC::RTObject_var ref = referenceOf(*comp);

  RTC::ComponentProfile_var profile = ref->get_component_profile();
  EXPECT_STREQ(profile->instance_name, "Listed0");
  EXPECT_STREQ(profile->type_name, "Recorder");
  EXPECT_STREQ(profile->description, "records its callbacks");
  EXPECT_STREQ(profile->version, "1.0.0");
  EXPECT_STREQ(profile->vendor, "TolvanTests");
  EXPECT_STREQ(profile->category, "Test");
  EXPECT_TRUE(CORBA::is_nil(profile->parent));
  // The copies in the map do not depend on the profile, which is still read further down.
  const std::map<std::string, std::string> properties = stringValues(profile->properties);
  EXPECT_EQ(properties.at("instance_name"), "Listed0");
  EXPECT_EQ(properties.at("implementation_id"), "Recorder");
  EXPECT_EQ(properties.at("activity_type"), "PERIODIC");
  for (const auto& [name, value] : properties) {
    // rfind with position 0 can match at the start alone, so this is a test for a prefix. The rate
    // set above is such a key and would turn up here if context settings were published.
    EXPECT_NE(name.rfind("exec_cxt.", 0), 0u) << name;
  }
  ASSERT_EQ(profile->port_profiles.length(), 2u);
  // The ports were added as "in" and "out"; the published names carry the instance name and a dot
  // in front.
  EXPECT_STREQ(profile->port_profiles[0].name, "Listed0.in");
  EXPECT_STREQ(profile->port_profiles[1].name, "Listed0.out");
  EXPECT_TRUE(profile->port_profiles[0].owner->_is_equivalent(ref));

  RTC::PortServiceList_var ports = ref->get_ports();
  ASSERT_EQ(ports->length(), 2u);
  EXPECT_TRUE(ports[0]->_is_equivalent(comp->inRef()));
  EXPECT_TRUE(ports[1]->_is_equivalent(comp->outRef()));

  RTC::ExecutionContextList_var owned = ref->get_owned_contexts();
  ASSERT_EQ(owned->length(), 1u);
  ASSERT_FALSE(CORBA::is_nil(owned[0]));
  // Owned contexts are numbered from 0 and participating ones from 1000, so a handle tells which
  // kind it stands for.
  EXPECT_EQ(ref->get_context_handle(owned[0]), 0);
  RTC::ExecutionContext_var byHandle = ref->get_context(0);
  EXPECT_TRUE(byHandle->_is_equivalent(owned[0]));
  EXPECT_TRUE(ref->is_alive(owned[0]));
  RTC::ExecutionContextList_var participating = ref->get_participating_contexts();
  // The component's own context is not counted among those it takes part in.
  EXPECT_EQ(participating->length(), 0u);
  // 1000 would be the first participating context, but none is attached: the answer is nil, while
  // the reverse lookup of a nil reference gives -1.
  RTC::ExecutionContext_var unknown = ref->get_context(1000);
  EXPECT_TRUE(CORBA::is_nil(unknown));
  EXPECT_EQ(ref->get_context_handle(RTC::ExecutionContext::_nil()), -1);

  SDOPackage::OrganizationList_var ownedOrganizations = ref->get_owned_organizations();
  EXPECT_EQ(ownedOrganizations->length(), 0u);
  SDOPackage::OrganizationList_var organizations = ref->get_organizations();
  EXPECT_EQ(organizations->length(), 0u);
  CORBA::String_var id = ref->get_sdo_id();
  EXPECT_STREQ(id.in(), "Listed0");
  CORBA::String_var type = ref->get_sdo_type();
  EXPECT_STREQ(type.in(), "Recorder");
  SDOPackage::DeviceProfile_var device = ref->get_device_profile();
  // Without a device profile of its own, the component answers from its component profile:
  // category becomes device_type, vendor becomes manufacturer, and type_name becomes model.
  EXPECT_STREQ(device->device_type, "Test");
  EXPECT_STREQ(device->manufacturer, "TolvanTests");
  EXPECT_STREQ(device->model, "Recorder");
  EXPECT_STREQ(device->version, "1.0.0");
  SDOPackage::ServiceProfileList_var services = ref->get_service_profiles();
  EXPECT_EQ(services->length(), 0u);
  SDOPackage::NVList_var status = ref->get_status_list();
  EXPECT_EQ(status->length(), 0u);
  // The exceptions differ on purpose: monitoring is not offered at all, while the three lookups
  // below fail because of the name they were given.
  EXPECT_THROW(ref->get_monitoring(), SDOPackage::InterfaceNotImplemented);
  EXPECT_THROW(ref->get_service_profile("none"), SDOPackage::InvalidParameter);
  EXPECT_THROW(ref->get_sdo_service("none"), SDOPackage::InvalidParameter);
  EXPECT_THROW(ref->get_status("none"), SDOPackage::InvalidParameter);

  SDOPackage::Configuration_var configuration = ref->get_configuration();
  ASSERT_FALSE(CORBA::is_nil(configuration));
  SDOPackage::ConfigurationSetList_var sets = configuration->get_configuration_sets();
  // This test sets no conf.* key, yet the set "default" exists and is the active one.
  ASSERT_EQ(sets->length(), 1u);
  EXPECT_STREQ(sets[0].id, "default");
  SDOPackage::ConfigurationSet_var active = configuration->get_active_configuration_set();
  EXPECT_STREQ(active->id, "default");
  SDOPackage::Configuration_var again = ref->get_configuration();
  // Asking again must lead to the same object, not to a second configuration with contents of its
  // own.
  EXPECT_TRUE(again->_is_equivalent(configuration));

  // The list holds plain ExecutionContext references; get_profile belongs to the derived service
  // interface, hence the narrow.
  RTC::ExecutionContextService_var ec = RTC::ExecutionContextService::_narrow(owned[0]);
  ASSERT_FALSE(CORBA::is_nil(ec));
  RTC::ExecutionContextProfile_var ecProfile = ec->get_profile();
  EXPECT_EQ(ecProfile->kind, RTC::PERIODIC);
  EXPECT_EQ(ecProfile->rate, 200.0);
  EXPECT_TRUE(ecProfile->owner->_is_equivalent(ref));
  // The owner is named in its own field and is not repeated as a participant, although the context
  // does keep a state for it, as the next check but one shows.
  EXPECT_EQ(ecProfile->participants.length(), 0u);
  // The result is dropped: the call is made for the check inside, which fails on a property that
  // is no string.
  stringValues(ecProfile->properties);
  EXPECT_EQ(ec->get_component_state(ref), RTC::INACTIVE_STATE);
  // initialize() has already started the context; the component in it stays inactive until someone
  // activates it.
  EXPECT_TRUE(ec->is_running());
}

// The component is never initialised here: its configuration object has to work from the moment
// the component can be reached.
TEST_F(RTObjectTest, ConfigurationObjectKeepsDefaultAndRefusesUnknownSets) {
  coil::Properties prop = RecordingComponent::profile("Configured0");
  // The part after "conf." names the set and the rest the parameter, so these two keys give a set
  // "default" with gain 1 and a set "fast" with gain 5.
  prop.setProperty("conf.default.gain", "1");
  prop.setProperty("conf.fast.gain", "5");
  auto comp = makeComponent(prop);
  RTC::RTObject_var ref = referenceOf(*comp);
  SDOPackage::Configuration_var configuration = ref->get_configuration();

  // Builds a set with one text parameter. Inserting a const char* copies the text into the Any, so
  // the set does not depend on the argument.
  auto makeSet = [](const char* id, const char* name, const char* value) {
    SDOPackage::ConfigurationSet set;
    set.id = id;
    set.description = "";
    set.configuration_data.length(1);
    set.configuration_data[0].name = name;
    set.configuration_data[0].value <<= value;
    return set;
  };
  auto values = [&](const char* id) {
    SDOPackage::ConfigurationSet_var set = configuration->get_configuration_set(id);
    return stringValues(set->configuration_data);
  };

  EXPECT_EQ(values("default"), (std::map<std::string, std::string>{{"gain", "1"}}));
  EXPECT_EQ(values("fast"), (std::map<std::string, std::string>{{"gain", "5"}}));
  // An update merges into the set instead of replacing it: gain stays 1 and offset 3 joins it.
  EXPECT_TRUE(configuration->set_configuration_set_values(makeSet("default", "offset", "3")));
  EXPECT_EQ(values("default"),
            (std::map<std::string, std::string>{{"gain", "1"}, {"offset", "3"}}));
  // From here on "fast" is the active set, which is why its removal is refused below.
  EXPECT_TRUE(configuration->activate_configuration_set("fast"));
  SDOPackage::ConfigurationSet_var active = configuration->get_active_configuration_set();
  EXPECT_STREQ(active->id, "fast");

  // An unknown id is an InvalidParameter for the calls that change something, but NotAvailable for
  // the one that reads a set.
  EXPECT_THROW(configuration->set_configuration_set_values(makeSet("none", "gain", "2")),
               SDOPackage::InvalidParameter);
  EXPECT_THROW(configuration->activate_configuration_set("none"), SDOPackage::InvalidParameter);
  EXPECT_THROW(configuration->remove_configuration_set("none"), SDOPackage::InvalidParameter);
  EXPECT_THROW(configuration->get_configuration_set("none"), SDOPackage::NotAvailable);
  // The number replaces the text in the Any. Name and set are both valid, so the refusal can come
  // from the value's type alone.
  SDOPackage::ConfigurationSet notText = makeSet("default", "gain", "");
  notText.configuration_data[0].value <<= CORBA::Long(2);
  EXPECT_THROW(configuration->set_configuration_set_values(notText), SDOPackage::InvalidParameter);

  EXPECT_TRUE(configuration->add_configuration_set(makeSet("slow", "gain", "0")));
  // A second set with the same id is answered with false, not with an exception.
  EXPECT_FALSE(configuration->add_configuration_set(makeSet("slow", "gain", "0")));
  EXPECT_FALSE(configuration->remove_configuration_set("fast"));     // active
  EXPECT_FALSE(configuration->remove_configuration_set("default"));  // always there
  EXPECT_TRUE(configuration->remove_configuration_set("slow"));
  SDOPackage::ConfigurationSetList_var sets = configuration->get_configuration_sets();
  // "default" and "fast" are left; "slow" was added once and removed again.
  EXPECT_EQ(sets->length(), 2u);

  // No parameter descriptions are offered, so the list is empty and setting a parameter by name is
  // refused, even for "gain", which the sets do contain.
  SDOPackage::ParameterList_var parameters = configuration->get_configuration_parameters();
  EXPECT_EQ(parameters->length(), 0u);
  CORBA::Any any;
  any <<= "1";
  EXPECT_THROW(configuration->set_configuration_parameter("gain", any),
               SDOPackage::InvalidParameter);

  SDOPackage::DeviceProfile device;
  device.device_type = "Sensor";
  device.manufacturer = "Somebody";
  device.model = "M";
  device.version = "2";
  EXPECT_TRUE(configuration->set_device_profile(device));
  // Written through the configuration object and read through the component: the stored profile
  // now takes the place of the one made from the component's own profile.
  SDOPackage::DeviceProfile_var shown = ref->get_device_profile();
  EXPECT_STREQ(shown->device_type, "Sensor");

  SDOPackage::ServiceProfile service;
  service.id = "svc";
  service.interface_type = "IDL:Some/Service:1.0";
  // A nil service reference is accepted; the profile is found and removed by its id.
  service.service = SDOPackage::SDOService::_nil();
  EXPECT_TRUE(configuration->add_service_profile(service));
  SDOPackage::ServiceProfile_var found = ref->get_service_profile("svc");
  EXPECT_STREQ(found->interface_type, "IDL:Some/Service:1.0");
  EXPECT_TRUE(configuration->remove_service_profile("svc"));
  // The first removal took the profile away, so the same id is now an unknown one.
  EXPECT_THROW(configuration->remove_service_profile("svc"), SDOPackage::InvalidParameter);
}

// What a peer can store in the configuration object is bounded, and at the bounds every list
// still reads back in one reply.
TEST_F(RTObjectTest, ConfigurationObjectHoldsABoundedAmountFromPeers) {
  auto comp = makeComponent(RecordingComponent::profile("Bounded0"));
  RTC::RTObject_var ref = referenceOf(*comp);
  SDOPackage::Configuration_var configuration = ref->get_configuration();
  // The temporary string lives until the end of its statement, long enough for the Any to copy it.
  auto makeSet = [](const std::string& id, const std::string& name, std::size_t valueBytes) {
    SDOPackage::ConfigurationSet set;
    set.id = id.c_str();
    set.description = "";
    set.configuration_data.length(1);
    set.configuration_data[0].name = name.c_str();
    set.configuration_data[0].value <<= std::string(valueBytes, 'v').c_str();
    return set;
  };
  // 20 * 1024 is 20480 bytes and is refused alone. 15 * 1024 is 15360 bytes and fits, but two such
  // values in one set make 30720 and do not.
  const std::size_t Large = 20 * 1024;  // beyond one set's or profile's bound
  const std::size_t Fits = 15 * 1024;

  EXPECT_THROW(configuration->add_configuration_set(makeSet("large", "a", Large)),
               SDOPackage::InvalidParameter);
  EXPECT_THROW(configuration->set_configuration_set_values(makeSet("default", "a", Large)),
               SDOPackage::InvalidParameter);
  // Updates that each fit but together do not: the one beyond is refused and changes nothing.
  EXPECT_TRUE(configuration->set_configuration_set_values(makeSet("default", "a", Fits)));
  EXPECT_THROW(configuration->set_configuration_set_values(makeSet("default", "b", Fits)),
               SDOPackage::InvalidParameter);
  SDOPackage::ConfigurationSet_var kept = configuration->get_configuration_set("default");
  // Still "a" alone: the refused update must not leave its parameter "b" behind.
  EXPECT_EQ(kept->configuration_data.length(), 1u);

  // Starts at 1 because "default" takes a place too: 63 new sets and that one make 64. The refused
  // set "large" takes none.
  for (int i = 1; i < 64; ++i) {
    ASSERT_TRUE(configuration->add_configuration_set(makeSet("s" + std::to_string(i), "a", Fits)))
        << i;
  }
  // One byte of value, so it is the number of sets that is refused here and not the size.
  EXPECT_THROW(configuration->add_configuration_set(makeSet("one-more", "a", 1)),
               SDOPackage::InvalidParameter);
  SDOPackage::ConfigurationSetList_var sets = configuration->get_configuration_sets();
  // The sets hold 64 times 15360 bytes of values, 983040 in all, and this single reply has to
  // carry them.
  EXPECT_EQ(sets->length(), 64u);

  SDOPackage::ServiceProfile service;
  service.service = SDOPackage::SDOService::_nil();
  service.id = "large";
  service.interface_type = std::string(Large, 'i').c_str();
  EXPECT_THROW(configuration->add_service_profile(service), SDOPackage::InvalidParameter);
  // 7 KiB is within one profile's bound; 64 of them make 448 KiB for the listing below.
  service.interface_type = std::string(7 * 1024, 'i').c_str();
  for (int i = 0; i < 64; ++i) {
    service.id = ("p" + std::to_string(i)).c_str();
    ASSERT_TRUE(configuration->add_service_profile(service)) << i;
  }
  service.id = "one-more";
  EXPECT_THROW(configuration->add_service_profile(service), SDOPackage::InvalidParameter);
  service.id = "p0";  // replacing one that is there adds nothing
  EXPECT_TRUE(configuration->add_service_profile(service));
  SDOPackage::ServiceProfileList_var services = ref->get_service_profiles();
  EXPECT_EQ(services->length(), 64u);

  SDOPackage::DeviceProfile device;
  device.device_type = std::string(Large, 'd').c_str();
  device.manufacturer = "";
  device.model = "";
  device.version = "";
  // The other fields are empty, so the long device_type alone goes beyond the bound.
  EXPECT_THROW(configuration->set_device_profile(device), SDOPackage::InvalidParameter);
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters and digits. expectedRate is compared only when expected is RTC_OK; the 0.0 in
// the other rows is a filler.
struct InitializeCase {
  const char* name;
  const char* type;  // nullptr: key not set
  const char* rate;  // nullptr: key not set
  bool failInitialize;
  RTC::ReturnCode_t expected;
  double expectedRate;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InitializeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const InitializeCase& c, std::ostream* out) {
  *out << c.name;
}

class InitializeSettings : public RTObjectTest,
                           public ::testing::WithParamInterface<InitializeCase> {};

// Runs initialize() once per row and then takes one of two paths: a refused start must leave no
// context and no onStartup behind, a successful one a running context at the expected rate.
TEST_P(InitializeSettings, StartsTheOwnedContextOrLeavesNothingRunning) {
  const InitializeCase& c = GetParam();
  coil::Properties prop = RecordingComponent::profile("Init0");
  // nullptr leaves the key out and "" sets it to an empty value; the table has a row for each, and
  // both must give the defaults.
  if (c.type != nullptr) {
    prop.setProperty("exec_cxt.periodic.type", c.type);
  }
  if (c.rate != nullptr) {
    prop.setProperty("exec_cxt.periodic.rate", c.rate);
  }
  auto comp = makeComponent(prop);
  if (c.failInitialize) {
    comp->setFailing({"onInitialize"});
  }
  RTC::RTObject_var ref = referenceOf(*comp);

  EXPECT_EQ(ref->initialize(), c.expected);
  RTC::ExecutionContextList_var owned = ref->get_owned_contexts();
  if (c.expected != RTC::RTC_OK) {
    EXPECT_EQ(owned->length(), 0u);
    EXPECT_EQ(comp->count("onStartup"), 0);
    // A failed initialize() does not count as initialised, so there is nothing to exit from.
    EXPECT_EQ(ref->exit(), RTC::PRECONDITION_NOT_MET);
    return;
  }
  ASSERT_EQ(owned->length(), 1u);
  // Exact comparison works because the rates in the table are whole numbers that a double holds
  // exactly; " 2.5e2 " reads as 250.
  EXPECT_EQ(owned[0]->get_rate(), c.expectedRate);
  EXPECT_TRUE(owned[0]->is_running());
  EXPECT_EQ(comp->transitions(), (std::vector<std::string>{"onInitialize", "onStartup"}));
  // The repeat is refused before the callback is reached, so the count below stays at 1.
  EXPECT_EQ(ref->initialize(), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(comp->count("onInitialize"), 1);
}

// The rates 1000000 and 1000001 sit on either side of the upper limit. A rate of 1e-10 means a
// period of 1e10 seconds, or 1e19 nanoseconds, more than a signed 64-bit number holds (about
// 9.2e18). "nan" needs its row because NaN makes every ordered comparison false, so a plain test
// for "too low or too high" would let it through.
INSTANTIATE_TEST_SUITE_P(
    Table, InitializeSettings,
    ::testing::Values(
        InitializeCase{"Defaults", nullptr, nullptr, false, RTC::RTC_OK, 1000.0},
        InitializeCase{"EmptyValuesMeanDefaults", "", "", false, RTC::RTC_OK, 1000.0},
        InitializeCase{"ExplicitTypeAndRate", "PeriodicExecutionContext", "250", false, RTC::RTC_OK,
                       250.0},
        InitializeCase{"RateWithBlanksAndExponent", nullptr, " 2.5e2 ", false, RTC::RTC_OK, 250.0},
        InitializeCase{"HighestRate", nullptr, "1000000", false, RTC::RTC_OK, 1000000.0},
        InitializeCase{"OtherCaseOfTheType", "periodicexecutioncontext", nullptr, false,
                       RTC::BAD_PARAMETER, 0.0},
        InitializeCase{"ExternallyTriggeredType", "ExtTrigExecutionContext", "20", false,
                       RTC::RTC_OK, 20.0},
        InitializeCase{"UnknownType", "NoSuchContext", nullptr, false, RTC::BAD_PARAMETER, 0.0},
        InitializeCase{"ZeroRate", nullptr, "0", false, RTC::BAD_PARAMETER, 0.0},
        InitializeCase{"NegativeRate", nullptr, "-5", false, RTC::BAD_PARAMETER, 0.0},
        InitializeCase{"RateAboveTheRange", nullptr, "1000001", false, RTC::BAD_PARAMETER, 0.0},
        InitializeCase{"RateWithTrailingText", nullptr, "100Hz", false, RTC::BAD_PARAMETER, 0.0},
        InitializeCase{"RateNotANumber", nullptr, "nan", false, RTC::BAD_PARAMETER, 0.0},
        InitializeCase{"RateWhosePeriodDoesNotFit", nullptr, "1e-10", false, RTC::BAD_PARAMETER,
                       0.0},
        InitializeCase{"FailingOnInitialize", nullptr, nullptr, true, RTC::RTC_ERROR, 0.0}),
    [](const ::testing::TestParamInfo<InitializeCase>& info) { return info.param.name; });

// Takes down a component that is active and connected, then looks at it in three stages: just
// after exit(), on a repeated exit(), and once its servants are gone.
TEST_F(RTObjectTest, ExitStopsTheContextTellsPeersAndFinalizesOnce) {
  auto comp = makeComponent<PortedComponent>(RecordingComponent::profile("Leaving0"));
  auto peer = makeComponent<PortedComponent>(RecordingComponent::profile("Peer0"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  ASSERT_EQ(peer->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::RTObject_var peerRef = referenceOf(*peer);

  RTC::ConnectorProfile connector = RTC::detail::ConnectorProfileBuilder("leaving")
                                        .ports({comp->inRef(), peer->outRef()})
                                        .pushOverCdr()
                                        .subscriptionType("new")
                                        .dataType("IDL:RTC/TimedString:1.0")
                                        .build();
  // Connected from the leaving component's side; the check on the peer's port shows that the peer
  // holds the connection too, so its later absence means something.
  ASSERT_EQ(comp->inRef()->connect(connector), RTC::RTC_OK);
  RTC::ConnectorProfileList_var peerConnectors = peer->outRef()->get_connector_profiles();
  ASSERT_EQ(peerConnectors->length(), 1u);

  RTC::ExecutionContextList_var owned = ref->get_owned_contexts();
  ASSERT_EQ(owned->length(), 1u);
  // The list keeps ownership of its element, so ec takes a reference of its own.
  RTC::ExecutionContext_var ec = RTC::ExecutionContext::_duplicate(owned[0]);
  // With an active component, exit() has to deactivate before it shuts down: onDeactivated is
  // expected between onActivated and onShutdown.
  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);

  ASSERT_EQ(ref->exit(), RTC::RTC_OK);
  EXPECT_EQ(comp->transitions(),
            (std::vector<std::string>{"onInitialize", "onStartup", "onActivated", "onDeactivated",
                                      "onShutdown", "onFinalize"}));
  EXPECT_FALSE(ec->is_running());
  // The context has stopped but its servant still answers, and it no longer has a state for the
  // component beyond CREATED.
  EXPECT_EQ(ec->get_component_state(ref), RTC::CREATED_STATE);
  EXPECT_FALSE(ref->is_alive(ec));
  EXPECT_TRUE(RTC::detail::ComponentAccess::isFinalized(*comp));
  // Assigning to the _var frees the first list. The peer was never asked to disconnect; exit() on
  // the other component has to have reached it.
  peerConnectors = peer->outRef()->get_connector_profiles();
  EXPECT_EQ(peerConnectors->length(), 0u);
  EXPECT_EQ(ec->activate_component(ref), RTC::BAD_PARAMETER);

  // Both ways of ending are closed after the first, and the count below shows that onFinalize did
  // not run again.
  EXPECT_EQ(ref->exit(), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(ref->finalize(), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(comp->count("onFinalize"), 1);

  // Until its servants go, a listing of the exited component still gets answers: an exception
  // other than "gone" would break the peer's whole listing. (Its configuration object was never
  // asked for before.)
  RTC::ComponentProfile_var profile = ref->get_component_profile();
  EXPECT_STREQ(profile->instance_name, "Leaving0");
  SDOPackage::OrganizationList_var organizations = ref->get_organizations();
  EXPECT_EQ(organizations->length(), 0u);
  SDOPackage::Configuration_var configuration = ref->get_configuration();
  SDOPackage::ConfigurationSet_var active = configuration->get_active_configuration_set();
  EXPECT_STREQ(active->id, "default");

  // Once its servants are gone, the component answers nothing and may be destroyed.
  RTC::detail::ComponentAccess::deactivateServants(*comp);
  // Zero means that no counted reference to the servant is left, the POA's included.
  EXPECT_EQ(comp->_refcount_value(), 0u);
  // The component, its context and its configuration object are separate servants, so each is
  // asked in turn.
  EXPECT_THROW(ref->get_sdo_id(), CORBA::OBJECT_NOT_EXIST);
  EXPECT_THROW(ec->is_running(), CORBA::OBJECT_NOT_EXIST);
  EXPECT_THROW(configuration->get_configuration_sets(), CORBA::OBJECT_NOT_EXIST);
}

// finalize() is refused in three situations: before initialize(), while a context from outside is
// attached, and after it has succeeded once.
TEST_F(RTObjectTest, FinalizeWaitsForParticipatingContextsAndNeedsInitialize) {
  // Declared before the component, so the contexts are destroyed after it.
  LooseContexts contexts(rootPoa(), 1);
  auto comp = makeComponent(RecordingComponent::profile("Final0"));
  RTC::RTObject_var ref = referenceOf(*comp);
  EXPECT_EQ(ref->finalize(), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(ref->exit(), RTC::PRECONDITION_NOT_MET);
  ASSERT_EQ(ref->initialize(), RTC::RTC_OK);

  const RTC::ExecutionContextHandle_t handle = ref->attach_context(contexts[0]);
  ASSERT_EQ(handle, 1000);
  // The component's own running context does not stand in the way, as the success after detaching
  // shows; the attached one does.
  EXPECT_EQ(ref->finalize(), RTC::PRECONDITION_NOT_MET);
  ASSERT_EQ(ref->detach_context(handle), RTC::RTC_OK);
  ASSERT_EQ(ref->finalize(), RTC::RTC_OK);
  EXPECT_EQ(comp->transitions(),
            (std::vector<std::string>{"onInitialize", "onStartup", "onShutdown", "onFinalize"}));
  EXPECT_EQ(ref->finalize(), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(ref->exit(), RTC::PRECONDITION_NOT_MET);
  // A finalised component takes no new context and answers -1, though the same one was accepted
  // before.
  EXPECT_EQ(ref->attach_context(contexts[0]), -1);
}

TEST_F(RTObjectTest, ParticipatingContextsAreNumberedFrom1000) {
  LooseContexts contexts(rootPoa(), 3);
  auto comp = makeComponent(RecordingComponent::profile("Numbered0"));
  RTC::RTObject_var ref = referenceOf(*comp);
  ASSERT_EQ(ref->initialize(), RTC::RTC_OK);

  EXPECT_EQ(ref->attach_context(contexts[0]), 1000);
  EXPECT_EQ(ref->attach_context(contexts[1]), 1001);
  // Attaching a context it already has gives back the existing handle and adds no entry, so the
  // list below has two.
  EXPECT_EQ(ref->attach_context(contexts[0]), 1000);
  EXPECT_EQ(ref->attach_context(RTC::ExecutionContext::_nil()), -1);
  EXPECT_EQ(ref->get_context_handle(contexts[1]), 1001);
  RTC::ExecutionContext_var second = ref->get_context(1001);
  EXPECT_TRUE(second->_is_equivalent(contexts[1]));
  EXPECT_TRUE(ref->is_alive(contexts[1]));
  EXPECT_FALSE(ref->is_alive(contexts[2]));
  RTC::ExecutionContextList_var participating = ref->get_participating_contexts();
  ASSERT_EQ(participating->length(), 2u);
  EXPECT_FALSE(CORBA::is_nil(participating[0]));
  EXPECT_FALSE(CORBA::is_nil(participating[1]));

  EXPECT_EQ(ref->detach_context(1000), RTC::RTC_OK);
  EXPECT_EQ(ref->detach_context(1000), RTC::BAD_PARAMETER);
  // Handle 0 is the component's own context: known, but not to be detached, hence a different code
  // from the unknown 42.
  EXPECT_EQ(ref->detach_context(0), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(ref->detach_context(42), RTC::BAD_PARAMETER);
  EXPECT_FALSE(ref->is_alive(contexts[0]));
  EXPECT_EQ(ref->get_context_handle(contexts[0]), -1);
  // The lowest free number is used again: 1000 was given up while 1001 is still taken, so the
  // third context gets 1000 and not 1002.
  EXPECT_EQ(ref->attach_context(contexts[2]), 1000);
  EXPECT_EQ(ref->get_context_handle(contexts[2]), 1000);
  EXPECT_EQ(ref->detach_context(1000), RTC::RTC_OK);
  EXPECT_EQ(ref->detach_context(1001), RTC::RTC_OK);
}

// A peer cannot make the component take part in contexts without end, nor store a huge
// reference: either would make get_participating_contexts (which the tools read) unanswerable.
TEST_F(RTObjectTest, ParticipatingContextsAreBoundedInNumberAndSize) {
  auto comp = makeComponent(RecordingComponent::profile("Attached0"));
  RTC::RTObject_var ref = referenceOf(*comp);
  ASSERT_EQ(ref->initialize(), RTC::RTC_OK);
  // References to nothing do: attaching makes no call on them.
  auto context = [this](const std::string& key) {
    // string_to_object makes the reference without contacting anyone. _narrow might ask the object
    // for its type, and nothing listens at that port, so the unchecked form is used.
    CORBA::Object_var obj = orb()->string_to_object(("corbaloc::127.0.0.1:1/" + key).c_str());
    return RTC::ExecutionContext::_unchecked_narrow(obj);
  };
  for (int i = 0; i < 64; ++i) {
    RTC::ExecutionContext_var ec = context("ec" + std::to_string(i));
    // The 64 contexts get the handles 1000 to 1063.
    ASSERT_EQ(ref->attach_context(ec), 1000 + i);
  }
  RTC::ExecutionContext_var oneMore = context("one-more");
  EXPECT_EQ(ref->attach_context(oneMore), -1);
  RTC::ExecutionContext_var first = context("ec0");
  EXPECT_EQ(ref->attach_context(first), 1000);  // one it has is no new one
  RTC::ExecutionContextList_var participating = ref->get_participating_contexts();
  EXPECT_EQ(participating->length(), 64u);

  // Makes room first, so that the refusal of the huge reference is due to its 9000-byte key and
  // not to the number of contexts. The last check then shows that the place is still free.
  ASSERT_EQ(ref->detach_context(1000), RTC::RTC_OK);
  RTC::ExecutionContext_var huge = context(std::string(9000, 'k'));
  EXPECT_EQ(ref->attach_context(huge), -1);
  EXPECT_EQ(ref->attach_context(oneMore), 1000);
}

TEST_F(RTObjectTest, PortsNeedAnActiveComponentAndUniqueNames) {
  auto comp = makeComponent<PortedComponent>(RecordingComponent::profile("Ported0"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);

  RTC::TimedString value;
  // addPort gets the full name here, the very one under which onInitialize registered the port
  // "in".
  RTC::InPort<RTC::TimedString> sameName("Ported0.in", value);
  EXPECT_FALSE(comp->addPort(sameName));
  RTC::InPort<RTC::TimedString> named("Ported0.extra", value);
  EXPECT_TRUE(comp->addPort(named));
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::PortServiceList_var ports = ref->get_ports();
  // The two ports from onInitialize and "extra"; the refused one left no entry.
  EXPECT_EQ(ports->length(), 3u);
  // The port dies before the component; it must leave first.
  RTC::detail::ComponentAccess::deactivateServants(*comp);

  // Never activated: nowhere to activate a port.
  ComponentPtr<RecordingComponent> inactive(
      new RecordingComponent(RecordingComponent::profile("Idle0")));
  // This component has no port called "in" yet, so the name cannot be what makes addInPort refuse.
  RTC::InPort<RTC::TimedString> port("in", value);
  EXPECT_FALSE(inactive->addInPort("in", port));
}

}  // namespace
