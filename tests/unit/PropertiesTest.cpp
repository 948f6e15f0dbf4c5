// SPDX-License-Identifier: Apache-2.0
// Tests of coil::Properties: defaults tables, the key tree, merging and the rtc.conf reader.
#include "coil/Properties.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
using Entries = std::map<std::string, std::string>;

// Reads through getProperty, so a default shows up just like a set value, and the map sorts the
// names. Tests that care about the difference or about insertion order must ask the properties
// directly.
Entries entriesOf(const coil::Properties& properties) {
  Entries entries;
  for (const auto& name : properties.propertyNames())
    entries[name] = properties.getProperty(name);
  return entries;
}

// The table a component passes: 11 pairs and the terminator, 23 entries.
std::vector<std::string> componentSpec() {
  return {"implementation_id",
          "Tolvan",
          "type_name",
          "Tolvan",
          "description",
          "  shows messages  ",
          "version",
          "1.0.0",
          "vendor",
          "example.org",
          "category",
          "Display",
          "activity_type",
          "PERIODIC",
          "kind",
          "DataFlowComponent",
          "max_instance",
          "1",
          "language",
          "C++",
          "lang_type",
          "compile",
          ""};
}

// A table whose last entry ends where an inaccessible page begins: reading past it faults.
class GuardedTable {
public:
  // Maps two pages, makes the second inaccessible and puts the entries at the very end of the
  // first. With 4096-byte pages and 8-byte pointers, 23 entries take 184 bytes and start at offset
  // 3912, so reading a 24th entry faults.
  explicit GuardedTable(const std::vector<const char*>& entries)
      : m_pageSize(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    m_memory =
        ::mmap(nullptr, 2 * m_pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The order matters: mprotect must not run on a failed mapping, and the entries must fit in
    // the one accessible page.
    if (m_memory == MAP_FAILED || entries.size() * sizeof(const char*) > m_pageSize ||
        ::mprotect(static_cast<char*>(m_memory) + m_pageSize, m_pageSize, PROT_NONE) != 0)
      throw std::runtime_error("cannot set up a guarded table");
    auto* end = reinterpret_cast<const char**>(static_cast<char*>(m_memory) + m_pageSize);
    m_entries = end - entries.size();
    // Copies the pointers alone; the strings they point to must outlive any reading of the table.
    std::copy(entries.begin(), entries.end(), m_entries);
  }
  ~GuardedTable() { ::munmap(m_memory, 2 * m_pageSize); }
  // A copy would unmap the same pages a second time.
  GuardedTable(const GuardedTable&) = delete;
  GuardedTable& operator=(const GuardedTable&) = delete;

  const char* const* data() const { return m_entries; }

private:
  std::size_t m_pageSize;
  void* m_memory = nullptr;
  const char** m_entries = nullptr;
};

// The pointers refer to the buffers of the given strings, so they are valid only while those
// strings live unchanged; passing a temporary vector would leave them dangling.
std::vector<const char*> pointersTo(const std::vector<std::string>& strings) {
  std::vector<const char*> pointers;
  for (const auto& s : strings)
    pointers.push_back(s.c_str());
  return pointers;
}
}  // namespace

TEST(Properties, TableWithHugeCountStopsAtTheEmptyKeyAndIsCopied) {
  std::unique_ptr<coil::Properties> props;
  {
    std::vector<std::string> storage = componentSpec();
    ASSERT_EQ(storage.size(), 23u);
    const GuardedTable table(pointersTo(storage));
    // The count is far larger than the 23 entries, so the empty key alone has to end the reading
    // before the guard page.
    props = std::make_unique<coil::Properties>(table.data(), 0x7fffffff);
    // The strings die before the checks: the properties must hold copies.
    for (auto& s : storage)
      s.assign(s.size(), 'X');
  }

  EXPECT_EQ(props->size(), 11);
  EXPECT_EQ(props->getProperty("type_name"), "Tolvan");
  // The blanks around the text in the table are trimmed.
  EXPECT_EQ(props->getProperty("description"), "shows messages");
  EXPECT_EQ(props->getProperty("vendor"), "example.org");
  EXPECT_EQ(props->getProperty("lang_type"), "compile");
  // The table supplies defaults, which a set value overrides.
  EXPECT_EQ(props->getDefault("max_instance"), "1");
  // getValue looks at the set value alone, without falling back to the default, so it is still
  // empty here.
  EXPECT_EQ(props->findNode("max_instance")->getValue(), "");
  props->setProperty("max_instance", "3");
  EXPECT_EQ(props->getProperty("max_instance"), "3");
}

// The count is in single entries: with 3, "a", "1" and "b" may be read, and "b" is dropped because
// its value lies outside the count.
TEST(Properties, TableCountBoundsEntriesNotPairs) {
  const std::vector<const char*> full = {"a", "1", "b", "2", "c", "3", ""};
  const struct {
    long num;
    Entries expected;
  } cases[] = {
      {0, {}},
      {1, {}},
      {3, {{"a", "1"}}},  // "b" fits but its value does not
      {4, {{"a", "1"}, {"b", "2"}}},
      {7, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
  };
  for (const auto& c : cases) {
    // Exactly num entries before the guard page: the count alone must stop the reading.
    const GuardedTable table({full.begin(), full.begin() + c.num});
    // With num 0 the table begins exactly at the guard page, so not even the first entry may be
    // looked at.
    EXPECT_EQ(entriesOf(coil::Properties(table.data(), c.num)), c.expected) << "num=" << c.num;
  }

  // A null key ends the table like an empty one, and a null value drops its key and ends the
  // reading as well; in both tables the guard page follows at once.
  const GuardedTable nullEnded({"a", "1", nullptr});
  EXPECT_EQ(entriesOf(coil::Properties(nullEnded.data())), (Entries{{"a", "1"}}));
  const GuardedTable nullValue({"a", "1", "b", nullptr});
  EXPECT_EQ(entriesOf(coil::Properties(nullValue.data())), (Entries{{"a", "1"}}));
}

TEST(Properties, DottedKeysFormATree) {
  coil::Properties p;
  p.setProperty("corba.nameservers", "localhost");
  p.setDefault("corba.endpoints", ":2810");
  // Blanks around each segment are dropped, so this is the key naming.formats.
  p.setProperty(" naming . formats ", "%n.rtc");
  // The non-const subscript creates the missing key, which then counts as a property like those
  // made by setProperty.
  p["corba.args"] = "-ORBtraceLevel 5";

  const coil::Properties* corba = p.findNode("corba");
  ASSERT_NE(corba, nullptr);
  // The children appear in the order they were first set: nameservers, endpoints, args.
  ASSERT_EQ(corba->getLeaf().size(), 3u);
  EXPECT_EQ(corba->getLeaf()[0]->getName(), "nameservers");
  EXPECT_EQ(corba->getLeaf()[1]->getDefaultValue(), ":2810");
  EXPECT_EQ(corba->getProperty("nameservers"), "localhost");
  EXPECT_EQ(p.getProperty("naming.formats"), "%n.rtc");
  EXPECT_EQ(p.propertyNames(), (std::vector<std::string>{"corba.nameservers", "corba.endpoints",
                                                         "corba.args", "naming.formats"}));

  EXPECT_TRUE(p.hasKey("corba"));
  EXPECT_FALSE(p.hasKey("corba.missing"));
  EXPECT_EQ(p.findNode("corba.missing"), nullptr);
  // createNode reports whether it added something: false for an existing key, true for a new one,
  // whose missing parents are made along the way.
  EXPECT_FALSE(p.createNode("corba.args"));
  EXPECT_TRUE(p.createNode("exec_cxt.periodic"));
  EXPECT_EQ(p.size(), 4);  // a node without value or default is no property

  // The caller receives ownership of the whole subtree, whose keys are now relative to the removed
  // node: endpoints, no longer corba.endpoints.
  std::unique_ptr<coil::Properties> removed = p.removeNode("corba");
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->getProperty("endpoints"), ":2810");
  EXPECT_EQ(p.findNode("corba"), nullptr);
  EXPECT_EQ(p.removeNode("corba"), nullptr);
}

TEST(Properties, ValueBeatsDefaultAndFallbacksAreReferencesThatStayValid) {
  coil::Properties p;
  // Both setters return what they replaced. setProperty gives back the earlier value, here empty,
  // and not the default INFO that getProperty would have returned.
  EXPECT_EQ(p.setDefault("logger.log_level", "INFO"), "");
  EXPECT_EQ(p.setProperty("logger.log_level", "DEBUG"), "");
  EXPECT_EQ(p.getProperty("logger.log_level"), "DEBUG");
  EXPECT_EQ(p.setProperty("logger.log_level", ""), "DEBUG");
  EXPECT_EQ(p.getProperty("logger.log_level"), "INFO");  // empty value falls back
  // The caller's fallback ranks last: the default INFO wins over WARN.
  EXPECT_EQ(p.getProperty("logger.log_level", "WARN"), "INFO");

  const std::string fallback = "fallback";
  // Addresses are compared because the result is a reference to the caller's own string, so it
  // lives no longer than that string. The same holds for a node that exists but has neither value
  // nor default.
  EXPECT_EQ(&p.getProperty("no.such.key", fallback), &fallback);
  p.createNode("empty.node");
  EXPECT_EQ(&p.getProperty("empty.node", fallback), &fallback);
  EXPECT_EQ(p.getProperty("no.such.key"), "");
  EXPECT_EQ(p.getDefault("no.such.key"), "");
  const coil::Properties& constP = p;
  EXPECT_EQ(constP["logger.log_level"], "INFO");
  EXPECT_FALSE(p.hasKey("no"));  // reading never creates nodes
}

TEST(Properties, CopyIsDeepAndMergeLetsTheRightSideWin) {
  coil::Properties defaults(std::map<std::string, std::string>{{"corba.nameservers", "localhost"},
                                                               {"timer.tick", "0.1"}});
  coil::Properties copy(defaults);
  copy.setProperty("timer.tick", "0.5");
  EXPECT_EQ(defaults.getProperty("timer.tick"), "0.1");
  coil::Properties assigned;
  assigned = copy;
  copy.setProperty("timer.tick", "0.9");
  EXPECT_EQ(assigned.getProperty("timer.tick"), "0.5");

  coil::Properties file;
  file.setProperty("corba.nameservers", "filehost");
  file.setProperty("naming.formats", "%n.rtc");
  coil::Properties options;
  options.setProperty("corba.nameservers", "cmdhost");

  coil::Properties merged(defaults);
  // The merge runs left to right, so nameservers goes from filehost to cmdhost. Merged entries
  // become values, which is why the default localhost is still there afterwards.
  merged << file << options;
  EXPECT_EQ(entriesOf(merged), (Entries{{"corba.nameservers", "cmdhost"},
                                        {"timer.tick", "0.1"},
                                        {"naming.formats", "%n.rtc"}}));
  EXPECT_EQ(merged.getDefault("corba.nameservers"), "localhost");

  // A subtree of the same tree as source: the merge grows the very node lists it reads.
  coil::Properties nested;
  nested.setProperty("a.a.x", "1");
  nested.setProperty("a.y", "2");
  // The source node a holds a.x and y. Merging it into the root adds x below the root's own a,
  // which is the source itself, and y beside it; the new a.x must not be read again as input.
  nested << *nested.findNode("a");
  EXPECT_EQ(entriesOf(nested), (Entries{{"a.a.x", "1"}, {"a.y", "2"}, {"a.x", "1"}, {"y", "2"}}));
}

struct LoadCase {
  const char* name;
  const char* text;
  Entries expected;
};

// Found by argument-dependent lookup, so it has to be declared in the namespace of LoadCase.
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

class PropertiesLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(PropertiesLoad, ReadsValues) {
  std::istringstream in(GetParam().text);
  coil::Properties p;
  p.load(in);
  EXPECT_EQ(entriesOf(p), GetParam().expected);
  // entriesOf cannot tell a value from a default, hence this separate check.
  for (const auto& name : p.propertyNames())
    EXPECT_EQ(p.getDefault(name), "") << name << ": a file sets values, not defaults";
}

// An odd run of backslashes at a line end continues the line; two of them are one literal
// backslash and the line ends. A byte-order mark is skipped at the start of the input only, and
// later it is part of the key. In the last case the literal is split because the hex escape would
// otherwise take the following "a" as another digit.
INSTANTIATE_TEST_SUITE_P(
    Syntax, PropertiesLoad,
    testing::Values(
        LoadCase{"ColonAndBlank",
                 "corba.nameservers: localhost, host2\n",
                 {{"corba.nameservers", "localhost, host2"}}},
        LoadCase{"ColonTight", "a.b:c", {{"a.b", "c"}}},
        LoadCase{"Equals", "exec_cxt.periodic.rate = 500\n", {{"exec_cxt.periodic.rate", "500"}}},
        LoadCase{"FirstSeparatorWins",
                 "a=b:c\nd:e=f\ncorba.endpoints: 127.0.0.1:2810\n",
                 {{"a", "b:c"}, {"d", "e=f"}, {"corba.endpoints", "127.0.0.1:2810"}}},
        LoadCase{"BlankSeparator", "key value with blanks\n", {{"key", "value with blanks"}}},
        LoadCase{"Trimmed", "  \t a.b \t :   v  v \t \n", {{"a.b", "v  v"}}},
        LoadCase{"Comments", "# file: rtc.conf\n! bang\n   # indented\na: 1\n", {{"a", "1"}}},
        LoadCase{"HashAfterValueIsContent",
                 "corba.args: -ORBgiopMaxMsgSize 3145728 # raised on both ends\n",
                 {{"corba.args", "-ORBgiopMaxMsgSize 3145728 # raised on both ends"}}},
        LoadCase{"Continuation",
                 "manager.modules.load_path: ./, \\\n     /usr/lib, \\\n\t/opt/lib\nnext: 1\n",
                 {{"manager.modules.load_path", "./, /usr/lib, /opt/lib"}, {"next", "1"}}},
        LoadCase{"ContinuationLineStartingWithHashIsContent", "a: x,\\\n  # y\n", {{"a", "x,# y"}}},
        LoadCase{"CommentDoesNotContinue", "# note \\\na: 1\n", {{"a", "1"}}},
        LoadCase{"ContinuationAtEnd", "a: x\\", {{"a", "x"}}},
        LoadCase{"EvenBackslashesDoNotContinue", "a: x\\\\\nb: y\n", {{"a", "x\\"}, {"b", "y"}}},
        LoadCase{"EscapedSeparatorsInKey",
                 "a\\:b\\=c: d\nwith\\ blank value\n",
                 {{"a:b=c", "d"}, {"with blank", "value"}}},
        LoadCase{"EscapedBlanksSurviveTrimming", "a: \\  x \\ \n", {{"a", "  x  "}}},
        LoadCase{"BlankLinesAndCrLf", "\r\na: 1\r\n   \r\n\r\nb: 2\r\n", {{"a", "1"}, {"b", "2"}}},
        LoadCase{"KeyWithoutValueIsNoProperty", "a:\nb\n", {}},
        LoadCase{"LaterLineWins", "a: 1\na: 2\n", {{"a", "2"}}},
        LoadCase{"ByteOrderMarkAtTheStartIsSkipped",
                 "\xef\xbb\xbf# written on another system\na: 1\n\xef\xbb\xbf b: 2\n",
                 {{"a", "1"}, {"\xef\xbb\xbf b", "2"}}},
        LoadCase{"ByteOrderMarkBeforeTheFirstKey", "\xef\xbb\xbf""a.b: 1\n", {{"a.b", "1"}}}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// The round trip compares effective entries: the default INFO is written like any value and comes
// back as a set value.
TEST(Properties, StoreWritesLinesThatLoadBack) {
  coil::Properties original;
  // First, so that its line starts the file, where a byte-order mark is skipped.
  original.setProperty("\xef\xbb\xbfmarked", "kept");
  original.setProperty("corba.nameservers", "localhost");
  original.setDefault("logger.log_level", "INFO");
  // Unescaped, the colon would end the key at "odd", and the next key would be read as a comment.
  original.setProperty("odd:key=name", "v");
  original.setProperty("#not_a_comment", "x");
  original.setProperty("spaced", "  both ends  ");
  original.setProperty("vertical", "\v tabs \v");
  original.setProperty("path", "C:\\dir\\tab");
  original.setProperty("multi", "line1\nline2");
  // Unescaped, this backslash would join the line to whatever follows it.
  original.setProperty("tail", "ends in backslash\\");

  std::ostringstream out;
  original.store(out);
  EXPECT_NE(out.str().find("corba.nameservers: localhost\n"), std::string::npos) << out.str();

  std::istringstream in(out.str());
  coil::Properties reloaded;
  reloaded.load(in);
  EXPECT_EQ(entriesOf(reloaded), entriesOf(original)) << out.str();
}

namespace {
// Runs work on a thread whose stack is far too small for one frame per tree level, so a walk
// that recurses faults instead of passing.
void onSmallStack(const std::function<void()>& work) {
  // 256 KiB shared by 200,000 levels is little more than one byte per level, so no frame per level
  // can fit.
  constexpr std::size_t StackBytes = 256 * 1024;
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, StackBytes), 0);
  pthread_t thread;
  // pthread passes a plain void*, so the const is cast away. The pointer stays valid because the
  // thread is joined before this function returns.
  auto* task = const_cast<std::function<void()>*>(&work);
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* arg) -> void* {
                  (*static_cast<std::function<void()>*>(arg))();
                  return nullptr;
                },
                task),
            0);
  pthread_attr_destroy(&attributes);
  // Waiting here also keeps alive the locals that the callers' lambdas capture by reference.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// "a.a.a...": one key of the given number of segments.
std::string chainKey(std::size_t segments) {
  // The key has one dot fewer than segments: 200,000 segments make 399,999 bytes. A count of 0
  // still gives "a".
  std::string key = "a";
  key.reserve(segments * 2);
  for (std::size_t i = 1; i < segments; ++i)
    key += ".a";
  return key;
}
}  // namespace

// One key of 200,000 segments set through the API: a tree 200,000 levels deep, which every
// operation handles in bounded stack.
TEST(Properties, TreeOfAnyDepthIsCopiedMergedWalkedAndReleasedWithoutRecursion) {
  const std::string key = chainKey(200000);
  onSmallStack([&key] {
    auto deep = std::make_unique<coil::Properties>();
    deep->setProperty(key, "bottom");
    EXPECT_EQ(deep->getProperty(key), "bottom");

    coil::Properties copy(*deep);
    EXPECT_EQ(copy.propertyNames(), std::vector<std::string>{key});
    coil::Properties assigned;
    assigned = copy;
    coil::Properties merged;
    merged << assigned;
    EXPECT_EQ(merged.getProperty(key), "bottom");

    std::ostringstream stored;
    merged.store(stored);
    EXPECT_EQ(stored.str(), key + ": bottom\n");

    // Destruction, clear and assignment over a full tree each have to free 200,000 levels, and
    // each must do so without a frame per level.
    deep.reset();
    copy.clear();
    EXPECT_EQ(copy.size(), 0);
    assigned = coil::Properties();
    // A descendant of the tree as the right side of a move: its subtree must survive.
    merged = std::move(*merged.findNode("a.a"));
    // The moved node sits two levels down, so merged takes its name and the 199,998 levels below
    // it. The old tree above that node must not be released before the subtree is detached.
    EXPECT_EQ(merged.getName(), "a");
    EXPECT_EQ(merged.getProperty(chainKey(199998)), "bottom");
  });
}

TEST(Properties, ListingOfADeepTreeIndentsEachLevel) {
  coil::Properties deep;
  // The listing grows with the square of the depth: 5000 levels already mean about 25 million
  // blanks of indentation, so a much deeper key would make this test very slow.
  deep.setProperty(chainKey(5000), "v");
  std::ostringstream listing;
  onSmallStack([&] { deep.list(listing); });
  std::istringstream lines(listing.str());
  std::string line;
  std::string last;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    // The unnamed root gets no line of its own, so the first line is the top segment with no
    // indentation, and each further line adds two blanks.
    EXPECT_EQ(line.find_first_not_of(' '), count * 2) << "line " << count;
    ++count;
    last = line;
  }
  EXPECT_EQ(count, 5000u);
  EXPECT_EQ(last, std::string(4999 * 2, ' ') + "a: v");
}

// Many children under one node are looked up by name, and still listed in insertion order.
TEST(Properties, ManyChildrenKeepInsertionOrderAndUniqueNames) {
  coil::Properties p;
  std::vector<std::string> expected;
  // Counting down makes insertion order differ from sorted order, so a listing that followed the
  // lookup order would be caught.
  for (int i = 999; i >= 0; --i) {
    const std::string key = "conf.k" + std::to_string(i);
    p.setProperty(key, std::to_string(i));
    expected.push_back(key);
  }
  p.setProperty("conf.k500", "again");  // an existing child, not a second one
  EXPECT_EQ(p.propertyNames(), expected);
  EXPECT_EQ(p.getProperty("conf.k500"), "again");

  coil::Properties* conf = p.findNode("conf");
  ASSERT_NE(conf, nullptr);
  // The returned owner is discarded, which destroys k7. Setting it again makes a new node that
  // goes to the end of the list, not to its old place.
  ASSERT_NE(conf->removeNode("k7"), nullptr);
  EXPECT_FALSE(p.hasKey("conf.k7"));
  p.setProperty("conf.k7", "back");
  EXPECT_EQ(p.propertyNames().back(), "conf.k7");
  EXPECT_EQ(conf->getLeaf().size(), 1000u);

  coil::Properties copy(p);
  EXPECT_EQ(copy.propertyNames(), p.propertyNames());
  EXPECT_EQ(copy.getProperty("conf.k999"), "999");
}

TEST(Properties, CheckKeyMeasuresBytesAndLevels) {
  // In order: bytes per key, levels per key, entries.
  const coil::PropertyLimits limits{16, 3, 100};
  const struct {
    std::string key;
    bool fits;
  } cases[] = {
      {"a.b.c", true},
      {"a.b.c.d", false},
      {"a. .b..c", true},  // blank and empty segments name no level
      {std::string(16, 'k'), true},
      {std::string(17, 'k'), false},
      {"", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(coil::checkKey(c.key, limits).empty(), c.fits) << c.key;
  // checkKey returns an empty string for a key that fits and otherwise the text of the complaint.
  EXPECT_EQ(coil::checkKey("a.b.c.d", limits), "key of 4 levels, deeper than 3");
  EXPECT_EQ(coil::checkKey(chainKey(200000)), "key of 399999 bytes, longer than 1024");
}

// A file beyond the limits stops at the offending entry, naming the line it starts on.
TEST(Properties, LoadRefusesEntriesBeyondTheLimitsNamingTheLine) {
  // At most 32 bytes and 4 levels per key, 5 entries and 7 nodes in total.
  const coil::PropertyLimits limits{32, 4, 5, 7};
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"TooLong", "ok: 1\n# note\n" + std::string(33, 'k') + ": v\n",
       "line 3: key of 33 bytes, longer than 32"},
      {"TooDeep", "ok: 1\nlong: a, \\\n  b\na.b.c.d.e: v\n",
       "line 4: key of 5 levels, deeper than 4"},
      {"TooMany", "a.b: 1\na.b: 1\nc.d: 2\ne: 3\nf: 4\ng: 5\nh: 6\n",
       "line 7: more than 5 entries"},
      {"TooManyNodes", "a.b: 1\nc.d.e: 2\nf.g.h: 3\n", "line 3: more than 7 nodes (key levels)"},
  };
  for (const auto& c : cases) {
    coil::Properties p;
    std::istringstream in(c.text);
    try {
      p.load(in, limits);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const coil::PropertiesLimitError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
    // Entries before the refused one stay loaded. The fourth letter of the name selects the key to
    // check: both TooMany cases start with a.b, the others with ok.
    EXPECT_EQ(p.getProperty(c.name[3] == 'M' ? "a.b" : "ok"), "1") << c.name;
  }

  // Entries are counted, not the inner nodes their keys pass through.
  {
    std::string text;
    // Five keys sharing x make 11 nodes (x, five y, five z) but only 5 entries, exactly the limit.
    for (int i = 0; i < 5; ++i) {
      text += "x.y" + std::to_string(i) + ".z: v\n";
    }
    coil::Properties p;
    std::istringstream in(text);
    EXPECT_NO_THROW(p.load(in, coil::PropertyLimits{32, 4, 5, 100}));
    EXPECT_EQ(p.size(), 5);
  }

  // The default limits, against the 200,000-segment key.
  coil::Properties p;
  std::istringstream in("first: 1\n" + chainKey(200000) + ": v\n");
  EXPECT_THROW(p.load(in), coil::PropertiesLimitError);
  // Only "first" remains; the refused key leaves no property behind.
  EXPECT_EQ(p.size(), 1);
}
