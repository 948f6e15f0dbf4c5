// SPDX-License-Identifier: Apache-2.0
// Checks that the generated IDL library carries exactly the repository IDs and operations peers expect.
#include <ChildProcess.h>

#include <BasicDataType.hh>
#include <DataPort.hh>
#include <Manager.hh>
#include <OpenRTM.hh>
#include <RTC.hh>
#include <SDOPackage.hh>

#include <rtm/detail/DataTypeNames.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using IdSet = std::set<std::string>;

// One row of the table that three of the tests below walk. The name is used only in failure
// messages. A null stubRepoId marks a type that is no interface, and the loops test for it before
// they compare stub IDs or look up a factory.
struct TypeEntry {
  const char* name;
  CORBA::TypeCode_ptr tc;
  CORBA::TCKind kind;
  const char* stubRepoId;  // interfaces only: the ID the stubs use for _narrow / _is_a
};

// clang-format off
#define TOLVAN_TC(scope, name, kind) TypeEntry{#scope "::" #name, scope::_tc_##name, CORBA::kind, nullptr}
// The two arguments are both quoted and pasted, so the label, the TypeCode and the stub ID come
// from the same words: TOLVAN_IF(RTC, Fsm) gives "RTC::Fsm", RTC::_tc_Fsm, tk_objref and
// RTC::Fsm::_PD_repoId. The kind is fixed here because an interface's TypeCode is an object
// reference.
#define TOLVAN_IF(scope, name) \
  TypeEntry{#scope "::" #name, scope::_tc_##name, CORBA::tk_objref, scope::name::_PD_repoId}
// clang-format on

// Every generated type by its C++ name, so a missing declaration fails to compile and a wrong
// prefix or kind shows up in the TypeCode.
std::vector<TypeEntry> generatedTypes() {
  // A type added to the IDL needs a row here and its ID in the expected list, or the set
  // comparison in TypeCodesCarryTheExpectedIdsAndKinds fails. Aliases of the same name in
  // different modules, such as the NVList of SDOPackage, RTC and RTM, have rows of their own,
  // since each has its own ID.
  return {
      TOLVAN_TC(RTC, Time, tk_struct),
      TOLVAN_TC(RTC, TimedState, tk_struct),
      TOLVAN_TC(RTC, TimedShort, tk_struct),
      TOLVAN_TC(RTC, TimedLong, tk_struct),
      TOLVAN_TC(RTC, TimedUShort, tk_struct),
      TOLVAN_TC(RTC, TimedULong, tk_struct),
      TOLVAN_TC(RTC, TimedFloat, tk_struct),
      TOLVAN_TC(RTC, TimedDouble, tk_struct),
      TOLVAN_TC(RTC, TimedChar, tk_struct),
      TOLVAN_TC(RTC, TimedWChar, tk_struct),
      TOLVAN_TC(RTC, TimedBoolean, tk_struct),
      TOLVAN_TC(RTC, TimedOctet, tk_struct),
      TOLVAN_TC(RTC, TimedString, tk_struct),
      TOLVAN_TC(RTC, TimedWString, tk_struct),
      TOLVAN_TC(RTC, TimedShortSeq, tk_struct),
      TOLVAN_TC(RTC, TimedLongSeq, tk_struct),
      TOLVAN_TC(RTC, TimedUShortSeq, tk_struct),
      TOLVAN_TC(RTC, TimedULongSeq, tk_struct),
      TOLVAN_TC(RTC, TimedFloatSeq, tk_struct),
      TOLVAN_TC(RTC, TimedDoubleSeq, tk_struct),
      TOLVAN_TC(RTC, TimedCharSeq, tk_struct),
      TOLVAN_TC(RTC, TimedWCharSeq, tk_struct),
      TOLVAN_TC(RTC, TimedBooleanSeq, tk_struct),
      TOLVAN_TC(RTC, TimedOctetSeq, tk_struct),
      TOLVAN_TC(RTC, TimedStringSeq, tk_struct),
      TOLVAN_TC(RTC, TimedWStringSeq, tk_struct),

      TOLVAN_IF(SDOPackage, SDO),
      TOLVAN_IF(SDOPackage, SDOService),
      TOLVAN_IF(SDOPackage, SDOSystemElement),
      TOLVAN_IF(SDOPackage, Configuration),
      TOLVAN_IF(SDOPackage, Monitoring),
      TOLVAN_IF(SDOPackage, Organization),
      TOLVAN_TC(SDOPackage, StringList, tk_alias),
      TOLVAN_TC(SDOPackage, SDOList, tk_alias),
      TOLVAN_TC(SDOPackage, OrganizationList, tk_alias),
      TOLVAN_TC(SDOPackage, UniqueIdentifier, tk_alias),
      TOLVAN_TC(SDOPackage, NameValue, tk_struct),
      TOLVAN_TC(SDOPackage, NVList, tk_alias),
      TOLVAN_TC(SDOPackage, NumericType, tk_enum),
      TOLVAN_TC(SDOPackage, Numeric, tk_union),
      TOLVAN_TC(SDOPackage, EnumerationType, tk_struct),
      TOLVAN_TC(SDOPackage, RangeType, tk_struct),
      TOLVAN_TC(SDOPackage, IntervalType, tk_struct),
      TOLVAN_TC(SDOPackage, ComplexDataType, tk_enum),
      TOLVAN_TC(SDOPackage, AllowedValues, tk_union),
      TOLVAN_TC(SDOPackage, Parameter, tk_struct),
      TOLVAN_TC(SDOPackage, ParameterList, tk_alias),
      TOLVAN_TC(SDOPackage, OrganizationProperty, tk_struct),
      TOLVAN_TC(SDOPackage, DependencyType, tk_enum),
      TOLVAN_TC(SDOPackage, DeviceProfile, tk_struct),
      TOLVAN_TC(SDOPackage, ServiceProfile, tk_struct),
      TOLVAN_TC(SDOPackage, ServiceProfileList, tk_alias),
      TOLVAN_TC(SDOPackage, ConfigurationSet, tk_struct),
      TOLVAN_TC(SDOPackage, ConfigurationSetList, tk_alias),
      TOLVAN_TC(SDOPackage, NotAvailable, tk_except),
      TOLVAN_TC(SDOPackage, InterfaceNotImplemented, tk_except),
      TOLVAN_TC(SDOPackage, InvalidParameter, tk_except),
      TOLVAN_TC(SDOPackage, InternalError, tk_except),

      TOLVAN_TC(RTC, ExecutionContextHandle_t, tk_alias),
      TOLVAN_TC(RTC, UniqueIdentifier, tk_alias),
      TOLVAN_TC(RTC, NVList, tk_alias),
      TOLVAN_TC(RTC, ReturnCode_t, tk_enum),
      TOLVAN_TC(RTC, LifeCycleState, tk_enum),
      TOLVAN_TC(RTC, ExecutionContextList, tk_alias),
      TOLVAN_IF(RTC, ComponentAction),
      TOLVAN_IF(RTC, LightweightRTObject),
      TOLVAN_TC(RTC, ExecutionKind, tk_enum),
      TOLVAN_IF(RTC, ExecutionContext),
      TOLVAN_IF(RTC, DataFlowComponentAction),
      TOLVAN_IF(RTC, DataFlowComponent),
      TOLVAN_IF(RTC, Fsm),
      TOLVAN_IF(RTC, FsmParticipantAction),
      TOLVAN_IF(RTC, FsmParticipant),
      TOLVAN_IF(RTC, Mode),
      TOLVAN_IF(RTC, ModeCapable),
      TOLVAN_IF(RTC, MultiModeComponentAction),
      TOLVAN_IF(RTC, MultiModeObject),
      TOLVAN_TC(RTC, PortInterfacePolarity, tk_enum),
      TOLVAN_TC(RTC, PortInterfaceProfile, tk_struct),
      TOLVAN_TC(RTC, PortInterfaceProfileList, tk_alias),
      TOLVAN_TC(RTC, PortServiceList, tk_alias),
      TOLVAN_TC(RTC, RTCList, tk_alias),
      TOLVAN_TC(RTC, ConnectorProfile, tk_struct),
      TOLVAN_TC(RTC, ConnectorProfileList, tk_alias),
      TOLVAN_TC(RTC, PortProfile, tk_struct),
      TOLVAN_TC(RTC, PortProfileList, tk_alias),
      TOLVAN_TC(RTC, ExecutionContextProfile, tk_struct),
      TOLVAN_TC(RTC, ExecutionContextProfileList, tk_alias),
      TOLVAN_IF(RTC, FsmObject),
      TOLVAN_TC(RTC, FsmBehaviorProfile, tk_struct),
      TOLVAN_TC(RTC, FsmBehaviorProfileList, tk_alias),
      TOLVAN_TC(RTC, FsmProfile, tk_struct),
      TOLVAN_IF(RTC, FsmService),
      TOLVAN_TC(RTC, ComponentProfile, tk_struct),
      TOLVAN_TC(RTC, ComponentProfileList, tk_alias),
      TOLVAN_IF(RTC, PortService),
      TOLVAN_IF(RTC, ExecutionContextService),
      TOLVAN_TC(RTC, ExecutionContextServiceList, tk_alias),
      TOLVAN_IF(RTC, RTObject),

      TOLVAN_IF(OpenRTM, DataFlowComponent),
      TOLVAN_IF(OpenRTM, ExtTrigExecutionContextService),

      TOLVAN_TC(OpenRTM, PortStatus, tk_enum),
      TOLVAN_TC(OpenRTM, CdrData, tk_alias),
      TOLVAN_IF(OpenRTM, InPortCdr),
      TOLVAN_IF(OpenRTM, OutPortCdr),

      TOLVAN_TC(RTM, NVList, tk_alias),
      TOLVAN_TC(RTM, ModuleProfile, tk_struct),
      TOLVAN_TC(RTM, ModuleProfileList, tk_alias),
      TOLVAN_TC(RTM, ManagerProfile, tk_struct),
      TOLVAN_TC(RTM, ManagerList, tk_alias),
      TOLVAN_IF(RTM, Manager),
  };
}

#undef TOLVAN_TC
#undef TOLVAN_IF

// A file that cannot be opened raises no error here: the first getline fails and the set comes
// back empty, which the fixture's SetUp turns into a failure.
IdSet readExpectedIds() {
  std::ifstream in(TOLVAN_EXPECTED_IDS_FILE);
  IdSet ids;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with '#' are skipped. The rest is taken as it stands, without
    // trimming, so a trailing space would become part of the ID and show up as a difference. A
    // repeated line collapses in the set.
    if (!line.empty() && line[0] != '#') {
      ids.insert(line);
    }
  }
  return ids;
}

// Makes one pass over each set, so both directions are reported: expected {A, B} against got {B,
// C} gives "missing: A" and "unexpected: C". Equal sets give an empty text.
std::string describeDifference(const IdSet& expected, const IdSet& got) {
  std::ostringstream out;
  for (const auto& id : expected) {
    if (got.count(id) == 0) {
      out << "missing: " << id << '\n';
    }
  }
  for (const auto& id : got) {
    if (expected.count(id) == 0) {
      out << "unexpected: " << id << '\n';
    }
  }
  return out.str();
}

// Looks at the directory itself and not below it. The iterator promises no order, so callers
// gather what they find into a set or a map. A directory that does not exist makes the iterator
// throw, which fails the test.
std::vector<std::filesystem::path> generatedSources() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TOLVAN_IDL_GENERATED_DIR)) {
    const auto ext = entry.path().extension();
    if (ext == ".hh" || ext == ".cc") {
      files.push_back(entry.path());
    }
  }
  return files;
}

using tolvan::test::readFile;

// The IDL files of the contract, one line each in the recorded -bdump hashes.
std::size_t idlFileCount() {
  // An unreadable file counts as zero IDL files, and the caller's check of the number of sources
  // then fails as soon as one source is present.
  std::ifstream in(TOLVAN_IDL_DUMP_FILE);
  // An entry is a name of letters only, one space and 64 lower-case hex digits, with nothing else
  // on the line. Lines of another form are passed over silently, so an IDL file with a digit or
  // underscore in its name would not be counted.
  const std::regex entry(R"(^[A-Za-z]+ [0-9a-f]{64}$)");
  std::size_t count = 0;
  std::string line;
  while (std::getline(in, line)) {
    count += std::regex_match(line, entry) ? 1 : 0;
  }
  return count;
}

class RepositoryIds : public ::testing::Test {
protected:
  void SetUp() override {
    m_expected = readExpectedIds();
    // A fatal failure in SetUp keeps the test body from running, so an unreadable or empty list is
    // reported once by its path instead of as a long list of unexpected IDs.
    ASSERT_FALSE(m_expected.empty()) << "unreadable " << TOLVAN_EXPECTED_IDS_FILE;
  }

  IdSet m_expected;
};

// Gathers the IDs the linked TypeCodes report and compares them with the list as a set. A type in
// the table but not in the list shows as unexpected, the reverse as missing.
TEST_F(RepositoryIds, TypeCodesCarryTheExpectedIdsAndKinds) {
  IdSet got;
  for (const auto& type : generatedTypes()) {
    SCOPED_TRACE(type.name);
    const std::string id = type.tc->id();
    // The second member of insert's result is false when the ID was already there. The set
    // comparison at the end cannot see a duplicate, so it has to be caught here.
    EXPECT_TRUE(got.insert(id).second) << "two types share " << id;
    EXPECT_EQ(type.tc->kind(), type.kind) << id;
    if (type.stubRepoId != nullptr) {
      // The left side is a std::string, so this compares characters and not pointers. The stub's
      // ID and the TypeCode's are separate data in the generated code and could drift apart.
      EXPECT_EQ(id, type.stubRepoId) << "stubs and TypeCode disagree";
    }
  }
  EXPECT_EQ(got, m_expected) << describeDifference(m_expected, got);
}

// A program linked as usual can make a proxy of every interface: the factories that TolvanComp
// leaves out (cmake/TolvanIdl.cmake) are in the others, this test among them.
TEST(ProxyFactories, EveryInterfaceHasOneInAnOrdinaryProgram) {
  // Only rows with a stub ID are looked up, as the other types have no proxies. EXPECT rather than
  // ASSERT lets one run name every interface that lacks a factory.
  for (const auto& type : generatedTypes()) {
    if (type.stubRepoId != nullptr) {
      EXPECT_NE(omni::proxyObjectFactory::lookup(type.stubRepoId), nullptr) << type.name;
    }
  }
}

// Catches declarations the table above does not know about.
TEST_F(RepositoryIds, GeneratedSourcesHoldNoOtherIds) {
  // The capture group leaves out the quotes, so what is stored compares directly with a line of
  // the expected list.
  const std::regex quotedId("\"(IDL:[^\"]+)\"");
  IdSet got;
  const auto files = generatedSources();
  // Checked before any text is read: a leftover or absent source would distort the set of IDs.
  // With six IDL files, for example, 24 sources have to be there.
  ASSERT_EQ(files.size(), 4 * idlFileCount())
      << "expected .hh, SK.cc, DynSK.cc and Proxies.cc for each IDL file";
  for (const auto& file : files) {
    // The text needs a name of its own, because the regex iterator keeps pointing into it for the
    // whole inner loop. A temporary would be gone after the iterator's construction.
    const std::string text = readFile(file);
    for (std::sregex_iterator it(text.begin(), text.end(), quotedId), end; it != end; ++it) {
      got.insert((*it)[1].str());
    }
  }
  EXPECT_EQ(got, m_expected) << describeDifference(m_expected, got);
}

// A dropped or duplicated operation changes what servants must implement; omniidl marks each one.
TEST(GeneratedOperations, EachInterfaceHasItsOwnOperations) {
  // Counts cover what an interface declares itself, not what it inherits. An interface without
  // operations must stay out of the map: the other side gains a key only when a line matches, so
  // an entry with 0 would make the maps differ.
  const std::map<std::string, int> expected = {
      {"SDOPackage::SDOSystemElement", 1},
      {"SDOPackage::SDO", 11},
      {"SDOPackage::Configuration", 16},
      {"SDOPackage::Organization", 14},
      {"RTC::ComponentAction", 9},
      {"RTC::LightweightRTObject", 10},
      {"RTC::ExecutionContext", 12},
      {"RTC::DataFlowComponentAction", 3},
      {"RTC::FsmParticipantAction", 1},
      {"RTC::ModeCapable", 6},
      {"RTC::MultiModeComponentAction", 1},
      {"RTC::FsmObject", 1},
      {"RTC::FsmService", 2},
      {"RTC::PortService", 8},
      {"RTC::ExecutionContextService", 1},
      {"RTC::RTObject", 2},
      {"OpenRTM::ExtTrigExecutionContextService", 1},
      {"OpenRTM::InPortCdr", 1},
      {"OpenRTM::OutPortCdr", 1},
      {"RTM::Manager", 23},
  };
  // The first group is greedy and runs to the last "::", so a line for RTC::RTObject::name, say,
  // is counted under RTC::RTObject. The operation's own name is matched but not kept.
  const std::regex codeFor(R"(^// Code for (\S+)::\S+$)");
  std::map<std::string, int> got;
  int total = 0;
  for (const auto& file : generatedSources()) {
    const auto name = file.filename().string();
    // Keeps the static stubs alone. The length test comes first because name.size() - 5 would wrap
    // for a shorter name. The last test is needed since a name ending in DynSK.cc also ends in
    // SK.cc and would pass the suffix check.
    if (name.size() < 5 || name.compare(name.size() - 5, 5, "SK.cc") != 0 ||
        name.find("DynSK.cc") != std::string::npos) {
      continue;
    }
    std::istringstream lines(readFile(file));
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
      if (std::regex_match(line, match, codeFor)) {
        // A key seen for the first time starts at zero, so the first matching line makes it one.
        ++got[match[1].str()];
        ++total;
      }
    }
  }
  // The sum is derived from the table, 124 as it stands, so it needs no upkeep of its own. An
  // operation moved from one interface to another keeps the total and is caught only by the
  // comparison of the maps.
  int expectedTotal = 0;
  for (const auto& [name, count] : expected) {
    expectedTotal += count;
  }
  EXPECT_EQ(total, expectedTotal);
  EXPECT_EQ(got, expected);
}

// The names a port gives a basic type without its TypeCode are the TypeCode's.
template <class T>
void expectTheTypeCodesNames(CORBA::TypeCode_ptr type) {
  // The caller has to pass the TypeCode that belongs to T, as nothing here ties the two together.
  // A mismatch would show as a failure although the names themselves are right.
  const RTC::detail::DataTypeNames& names = RTC::detail::dataTypeNamesOf<T>();
  EXPECT_EQ(names.id, type->id());
  EXPECT_EQ(names.shortName, type->name());
}

// The macro builds the template argument and the TypeCode from one word, which keeps the two in
// step: TOLVAN_NAMES(Time) becomes expectTheTypeCodesNames<RTC::Time>(RTC::_tc_Time).
TEST(DataTypeNames, BasicTypesWrittenOutAreTheirTypeCodes) {
#define TOLVAN_NAMES(type) expectTheTypeCodesNames<RTC::type>(RTC::_tc_##type)
  TOLVAN_NAMES(Time);
  TOLVAN_NAMES(TimedState);
  TOLVAN_NAMES(TimedShort);
  TOLVAN_NAMES(TimedLong);
  TOLVAN_NAMES(TimedUShort);
  TOLVAN_NAMES(TimedULong);
  TOLVAN_NAMES(TimedFloat);
  TOLVAN_NAMES(TimedDouble);
  TOLVAN_NAMES(TimedChar);
  TOLVAN_NAMES(TimedWChar);
  TOLVAN_NAMES(TimedBoolean);
  TOLVAN_NAMES(TimedOctet);
  TOLVAN_NAMES(TimedString);
  TOLVAN_NAMES(TimedWString);
  TOLVAN_NAMES(TimedShortSeq);
  TOLVAN_NAMES(TimedLongSeq);
  TOLVAN_NAMES(TimedUShortSeq);
  TOLVAN_NAMES(TimedULongSeq);
  TOLVAN_NAMES(TimedFloatSeq);
  TOLVAN_NAMES(TimedDoubleSeq);
  TOLVAN_NAMES(TimedCharSeq);
  TOLVAN_NAMES(TimedWCharSeq);
  TOLVAN_NAMES(TimedBooleanSeq);
  TOLVAN_NAMES(TimedOctetSeq);
  TOLVAN_NAMES(TimedStringSeq);
  TOLVAN_NAMES(TimedWStringSeq);
#undef TOLVAN_NAMES
  // Any other type's names come from its TypeCode.
  expectTheTypeCodesNames<RTC::ConnectorProfile>(RTC::_tc_ConnectorProfile);
}

}  // namespace
