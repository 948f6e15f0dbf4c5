// SPDX-License-Identifier: Apache-2.0
// The Tolvan component in this process: banner, profile as remote clients see it, and what
// one onExecute prints for the samples waiting on its port.
#include "DataPortFixture.h"

#include <Argv.h>
#include <StderrCapture.h>
#include <WaitUntil.h>

#include <Tolvan.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace tolvan::test;

namespace {

// Exercises the component through one RTC::Manager that runs for the whole suite and is reached
// through s_manager. A test creates a Tolvan, may connect Publisher objects to its single port and
// send text, and then calls onExecute itself, so printing happens at a known moment in the test's
// own thread. StderrCapture collects what was printed for comparison with an exact string. A
// Publisher is a local of the test body, so it disconnects before TearDown makes the component
// exit.
const std::string Banner =
    "------------------------------------------------------------+\n"
    " Tolvan Component (Ver. 25th November 2011)\n"
    "------------------------------------------------------------+\n"
    "\n";

class TolvanComponentTest : public ::testing::Test {
protected:
  // The order counts: init creates the manager that the later calls use, and TolvanInit must have
  // run before create() can ask for a component by the name "Tolvan".
  static void SetUpTestSuite() {
    Argv args({"tolvan-test", "-o", "naming.enable:NO", "-o", "logger.enable:NO", "-o",
               "corba.endpoints:127.0.0.1:", "-o", "manager.shutdown_on_nortcs:NO"});
    s_manager = RTC::Manager::init(args.argc(), args.argv());
    s_manager->activateManager();
    // With true the call does not block; otherwise the manager's loop would keep the suite from
    // reaching its tests.
    s_manager->runManager(true);
    TolvanInit(s_manager);
  }

  static void TearDownTestSuite() { s_manager->shutdown(); }

  void TearDown() override {
    // Components outlive the test body because the manager holds them, so they are told to exit
    // here. The wait keeps one test's component from being counted, or from taking an instance
    // name, in the next: RemoteProfileCarriesTheTable relies on getting "Tolvan0".
    for (RTC::RTObject_impl* comp : s_manager->getComponents()) {
      RTC::RTObject_var ref = RTC::RTObject::_duplicate(comp->getObjRef());
      ref->exit();
    }
    ASSERT_TRUE(waitUntil([] { return s_manager->getComponents().empty(); }, 10s));
  }

  // Gives null when creation fails or yields another type, so callers assert on the result before
  // using it.
  static Tolvan* create() { return dynamic_cast<Tolvan*>(s_manager->createComponent("Tolvan")); }

  // The port list releases its references when it goes out of scope, hence the duplicate, which
  // the caller must own in a _var. Unless there is exactly one port the result is nil.
  static RTC::PortService_ptr messagePort(Tolvan* comp) {
    RTC::PortServiceList_var ports = comp->get_ports();
    return ports->length() == 1 ? RTC::PortService::_duplicate(ports[0]) : RTC::PortService::_nil();
  }

  // An output port of the test, connected to the component's "message" port.
  struct Publisher {
    // Must stay declared before port, which is bound to this variable on construction and sends
    // its current content on write().
    RTC::TimedString value;
    RTC::OutPort<RTC::TimedString> port{"out", value};

    Publisher(Tolvan* comp, PropertyList properties = toolProperties()) {
      // Activation comes before getPortRef() is used in the profile. EXPECT is used because ASSERT
      // returns from the function, which a constructor does not allow.
      EXPECT_TRUE(port.activate(s_manager->getORB(), s_manager->getPOA()));
      RTC::PortService_var in = messagePort(comp);
      RTC::ConnectorProfile profile = makeProfile({in.in(), port.getPortRef()}, properties);
      EXPECT_EQ(in->connect(profile), RTC::RTC_OK);
    }
    ~Publisher() {
      port.disconnect_all();
      port.deactivate();
    }
    // Assigning a const char* to the CORBA string copies the text, so the argument need not
    // outlive the call. False means the write was not accepted, which the full-buffer test uses to
    // end its loop.
    bool send(const std::string& text) {
      value.tm.sec = 1;
      value.tm.nsec = 2;
      value.data = text.c_str();
      return port.write();
    }
  };

  static RTC::Manager* s_manager;
};

RTC::Manager* TolvanComponentTest::s_manager = nullptr;

TEST_F(TolvanComponentTest, BannerIsWrittenAtEachConstruction) {
  StderrCapture err;
  ASSERT_NE(create(), nullptr);
  EXPECT_EQ(err.text(), Banner);
  // The capture keeps accumulating, so a second construction must give the banner twice, not
  // replace it.
  ASSERT_NE(create(), nullptr);
  EXPECT_EQ(err.text(), Banner + Banner);
}

TEST_F(TolvanComponentTest, RemoteProfileCarriesTheTable) {
  Tolvan* comp = create();
  ASSERT_NE(comp, nullptr);
  // The _var releases its reference on scope exit, so it is given a duplicate of its own.
  RTC::RTObject_var ref = RTC::RTObject::_duplicate(comp->getObjRef());
  RTC::ComponentProfile_var profile = ref->get_component_profile();
  EXPECT_STREQ(profile->instance_name, "Tolvan0");
  EXPECT_STREQ(profile->type_name, "Tolvan");
  EXPECT_STREQ(profile->description, "receive message (string data) and display on console.");
  EXPECT_STREQ(profile->version, "1.0.0");
  EXPECT_STREQ(profile->vendor, "tolvan.example");
  EXPECT_STREQ(profile->category, "Viewe");

  const std::map<std::string, std::string> table = {
      {"implementation_id", "Tolvan"},
      {"type_name", "Tolvan"},
      {"description", "receive message (string data) and display on console."},
      {"version", "1.0.0"},
      {"vendor", "tolvan.example"},
      {"category", "Viewe"},
      {"activity_type", "PERIODIC"},
      {"kind", "DataFlowComponent"},
      {"max_instance", "0"},
      {"language", "C++"},
      {"lang_type", "compile"}};
  // The key is appended to the message because the line number is the same for every entry.
  for (const auto& [key, value] : table) {
    EXPECT_EQ(stringValue(profile->properties, key.c_str()), value) << key;
  }
  EXPECT_TRUE(nonStringValues(profile->properties).empty());
  ASSERT_EQ(profile->port_profiles.length(), 1u);
  EXPECT_STREQ(profile->port_profiles[0].name, "Tolvan0.message");
}

TEST_F(TolvanComponentTest, OneExecutePrintsEveryWaitingSampleAsOneLine) {
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    std::string printed;
  };
  const Case cases[] = {
      {"three samples, in order", {"one", "two", "three"}, "one\ntwo\nthree\n"},
      {"an empty text", {""}, "\n"},
      {"line ends inside a text", {"a\nb\r\nc"}, "a\nb\r\nc\n"},
      {"two equal texts", {"same", "same"}, "same\nsame\n"},
      {"nothing new", {}, ""},
  };
  Tolvan* comp = create();
  ASSERT_NE(comp, nullptr);
  // One component and one publisher serve all the cases, so a sample left unread by one case would
  // show up in the next. The last case sends nothing and so proves that "same" is not printed
  // again.
  Publisher publisher(comp);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& text : c.texts) {
      ASSERT_TRUE(publisher.send(text));
    }
    StderrCapture err;
    EXPECT_EQ(comp->onExecute(0), RTC::RTC_OK);
    EXPECT_EQ(err.text(), c.printed);
  }
}

TEST_F(TolvanComponentTest, NoConnectionPrintsNothing) {
  Tolvan* comp = create();
  ASSERT_NE(comp, nullptr);
  StderrCapture err;
  EXPECT_EQ(comp->onExecute(0), RTC::RTC_OK);
  EXPECT_EQ(err.text(), "");
}

TEST_F(TolvanComponentTest, EveryConnectionIsPrintedInAcceptedOrderAndAFullOneLearnsItIsFull) {
  Tolvan* comp = create();
  ASSERT_NE(comp, nullptr);
  Publisher first(comp);
  Publisher second(comp);
  ASSERT_TRUE(first.send("first"));
  ASSERT_TRUE(second.send("second"));
  // Sending alternates between the connections to tell arrival order from grouping by connection,
  // which would give "first", "first again", "second".
  ASSERT_TRUE(first.send("first again"));
  {
    StderrCapture err;
    comp->onExecute(0);
    EXPECT_EQ(err.text(), "first\nsecond\nfirst again\n");
  }
  // Each connection's buffer holds 64 samples: the second fills up and is told so, while the
  // first still gets in; everything accepted is printed.
  int accepted = 0;
  // The 65th send returns false and ends the loop with accepted at 64. The bound of 1000 only ends
  // the loop if the buffer never reports that it is full.
  while (second.send("more") && accepted < 1000) {
    ++accepted;
  }
  EXPECT_EQ(accepted, 64);
  ASSERT_EQ(second.port.getStatusList().size(), 1u);
  EXPECT_EQ(second.port.getStatusList()[0], OpenRTM::BUFFER_FULL);
  ASSERT_TRUE(first.send("last"));
  StderrCapture err;
  comp->onExecute(0);
  // The refused 65th sample must not appear: 64 lines of "more", then "last", which was sent after
  // them.
  std::string expected;
  for (int i = 0; i < 64; ++i) {
    expected += "more\n";
  }
  EXPECT_EQ(err.text(), expected + "last\n");
}

TEST_F(TolvanComponentTest, DestroyingPrintsNothing) {
  StderrCapture err;
  destroyTolvan(nullptr);
  EXPECT_EQ(err.text(), "");
  Tolvan* comp = create();
  ASSERT_NE(comp, nullptr);
  // Creation has already written the banner into this capture, so the length is noted now and only
  // growth during destruction counts.
  const std::size_t before = err.text().size();
  RTC::RTObject_var ref = RTC::RTObject::_duplicate(comp->getObjRef());
  ref->exit();
  // The comparison waits until the manager has dropped the component, so that output written late
  // in its removal is still seen.
  ASSERT_TRUE(waitUntil([] { return s_manager->getComponents().empty(); }, 10s));
  EXPECT_EQ(err.text().size(), before);
}

}  // namespace
