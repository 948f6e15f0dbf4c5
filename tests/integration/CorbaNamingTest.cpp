// SPDX-License-Identifier: Apache-2.0
// The naming client against a real private name server, checked also through nameclt.
#include <rtm/CorbaNaming.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NameServer.h"
#include "OrbFixture.h"
#include "TempDir.h"

namespace tolvan::test {
namespace {

using NamingContext = CosNaming::NamingContext;

/// nameclt's listing with its lines sorted: the server keeps no order.
std::string sorted(const std::string& listing) {
  // Each piece keeps its newline, so the sorted pieces join without separators: "b\na\n" gives the
  // pieces "b\n" and "a\n" and returns "a\nb\n". An empty listing returns an empty string.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(listing.substr(start, end + 1 - start));
  }
  std::sort(lines.begin(), lines.end());
  std::string result;
  for (const auto& line : lines) {
    result += line;
  }
  // After the loop, start is just past the last newline. Text without a final newline is therefore
  // kept, unsorted, at the end; when there is none, start equals the size, which substr accepts
  // and answers with an empty string.
  return result + listing.substr(start);
}

// Gives each test a server and a client of its own, so a test can state the complete content of
// the root context without seeing bindings from another.
class CorbaNamingTest : public OrbFixture {
protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running against a client that has no root
    // context; the server's log is added because the cause may lie on that side.
    ASSERT_TRUE(m_naming.init(&m_why)) << m_why << "\n" << m_server.errorLog();
  }

  void TearDown() override {
    // The iterator is an object inside the server, so it has to be destroyed while m_server still
    // runs. TearDown comes before the members' destructors, which makes this the last place to do
    // it.
    if (!CORBA::is_nil(m_iterator)) {
      m_iterator->destroy();
    }
  }

  /// A reference nobody serves: the naming service stores references without calling them.
  CORBA::Object_ptr fakeObject(const std::string& key) {
    // The key is the part that differs between two such references, which lets a test tell "first"
    // from "second" with _is_equivalent. The caller owns the result and keeps it in a _var.
    return orb()->string_to_object(("corbaloc::127.0.0.1:9/" + key).c_str());
  }

  /// An object that answers calls but is no naming context (the server's binding iterator), as
  /// a component would be. Needs at least one binding in the root context.
  CORBA::Object_ptr liveNonContext() {
    // The iterator is made once for each test; later calls hand out the same object again.
    if (CORBA::is_nil(m_iterator)) {
      CosNaming::BindingList_var firstBatch;
      // Asking for a batch of 0 leaves all bindings to the iterator. With an empty root context
      // there is nothing left to iterate and the iterator comes back nil, hence the need for a
      // binding.
      m_naming.rootContext()->list(0, firstBatch.out(), m_iterator.out());
    }
    // The caller's _var releases what it gets, so it needs a reference of its own beside the one
    // that TearDown uses.
    return CORBA::Object::_duplicate(m_iterator.in());
  }

  // The order of these members matters: the server needs the directory's path and the client needs
  // the server's address. Destruction runs the other way round, so the client goes first and the
  // directory after the server.
  TempDir m_dir;
  NameServer m_server{m_dir.path()};
  RTC::CorbaNaming m_naming{orb(), m_server.address().c_str()};
  std::string m_why;
  CosNaming::BindingIterator_var m_iterator;
};

TEST_F(CorbaNamingTest, RebindMakesContextsThatUsersSeeAndUnbindLeavesThem) {
  CORBA::Object_var first = fakeObject("first");
  // The context h.host_cxt does not exist yet, so this call has to make it before it can bind the
  // leaf. In the listings below, a context shows a trailing slash and an object does not.
  m_naming.rebindByString("h.host_cxt/c.rtc", first);
  EXPECT_EQ(m_server.list(), "h.host_cxt/\n");
  EXPECT_EQ(m_server.list("h.host_cxt"), "c.rtc\n");

  CORBA::Object_var found = m_naming.resolve("h.host_cxt/c.rtc");
  EXPECT_TRUE(found->_is_equivalent(first));

  CORBA::Object_var second = fakeObject("second");
  m_naming.rebindByString("h.host_cxt/c.rtc", second);
  found = m_naming.resolve("h.host_cxt/c.rtc");
  EXPECT_TRUE(found->_is_equivalent(second)) << "rebind replaces the old binding";

  m_naming.unbind("h.host_cxt/c.rtc");
  EXPECT_THROW(CORBA::Object_var gone = m_naming.resolve("h.host_cxt/c.rtc"),
               NamingContext::NotFound);
  EXPECT_EQ(m_server.list("h.host_cxt"), "") << "the context stays for other components";
  EXPECT_THROW(m_naming.unbind("h.host_cxt/c.rtc"), NamingContext::NotFound);
}

TEST_F(CorbaNamingTest, RebindSharesContextsAndRefusesToDescendIntoAnObject) {
  CORBA::Object_var obj = fakeObject("x");
  m_naming.rebindByString("h.host_cxt/a.rtc", obj);
  // The context now exists, and the second call must bind into it. If it made a fresh one instead,
  // a.rtc would be missing from the listing below.
  m_naming.rebindByString("h.host_cxt/b.rtc", obj);
  m_naming.rebindByString("deep.cxt/er.cxt/still.cxt/leaf", obj);
  EXPECT_EQ(sorted(m_server.list("h.host_cxt")), "a.rtc\nb.rtc\n");
  EXPECT_EQ(m_server.list("deep.cxt/er.cxt/still.cxt"), "leaf\n");

  // The bindings made above also meet the helper's need for a non-empty root context.
  CORBA::Object_var live = liveNonContext();
  ASSERT_FALSE(CORBA::is_nil(live));
  m_naming.rebindByString("plain.rtc", live);
  // The exception is caught by hand because its reason matters: not_context says that the name
  // exists but is an object, which a plain check for NotFound would not tell from a missing name.
  try {
    m_naming.rebindByString("plain.rtc/below.rtc", obj);
    ADD_FAILURE() << "an object was used as a context";
  } catch (const NamingContext::NotFound& e) {
    EXPECT_EQ(e.why, NamingContext::not_context);
  }
}

// Components of one host start together and all make the same host context at once.
TEST_F(CorbaNamingTest, ConcurrentRebindsUnderNewContextsAllLand) {
  constexpr int Threads = 6;
  constexpr int Contexts = 15;
  CORBA::Object_var obj = fakeObject("racer");
  // One slot for each thread, sized beforehand, so the threads write without a lock; the slots are
  // read only after the joins.
  std::vector<std::string> errors(Threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    // The number t is captured by value because the loop goes on changing its own copy while the
    // thread runs.
    threads.emplace_back([&, t] {
      try {
        for (int c = 0; c < Contexts; ++c) {
          const std::string path =
              "race" + std::to_string(c) + ".host_cxt/shared.cxt/t" + std::to_string(t) + ".rtc";
          m_naming.rebindByString(path.c_str(), obj);
        }
      } catch (const CORBA::Exception& e) {
        // An exception that left the thread function would end the whole test process, so its name
        // is kept for the main thread to report.
        errors[t] = e._name();
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  for (int t = 0; t < Threads; ++t) {
    EXPECT_EQ(errors[t], "") << "thread " << t;
  }
  std::string expected;
  // The names t0 to t5 come out in sorted order as they are. With more than ten threads they would
  // not, since "t10.rtc" sorts before "t2.rtc", and expected would need sorting too.
  for (int t = 0; t < Threads; ++t) {
    expected += "t" + std::to_string(t) + ".rtc\n";
  }
  for (int c = 0; c < Contexts; ++c) {
    std::string listing =
        sorted(m_server.list("race" + std::to_string(c) + ".host_cxt/shared.cxt"));
    // A thread that replaced a context made by another would lose the leaves already bound there,
    // and they would be missing here.
    EXPECT_EQ(listing, expected) << "context " << c;
  }
}

TEST_F(CorbaNamingTest, ListRecursiveFindsEveryBindingThroughBatchesAndCycles) {
  CORBA::Object_var comp = fakeObject("comp");
  m_naming.rebindByString("h.host_cxt/c.rtc", comp);
  m_naming.rebindByString("h.host_cxt/d.rtc", comp);
  m_naming.rebindByString("other.host_cxt/e.rtc", comp);
  m_naming.rebindByString("lonely", comp);
  m_naming.rebindByString("a.cxt/b.cxt/f.rtc", comp);
  // More than one batch of 100 in one context, so the iterator must be followed.
  constexpr int Many = 230;
  for (int i = 0; i < Many; ++i) {
    m_naming.rebindByString(("many.cxt/n" + std::to_string(i) + ".rtc").c_str(), comp);
  }
  // A context bound inside itself: a walk that does not notice would never end.
  CORBA::Object_var a = m_naming.resolve("a.cxt");
  CosNaming::NamingContext_var aContext = NamingContext::_narrow(a);
  CORBA::Object_var b = m_naming.resolve("a.cxt/b.cxt");
  CosNaming::NamingContext_var bContext = NamingContext::_narrow(b);
  // From here on a.cxt/b.cxt/back.cxt leads to a.cxt again. The walk has to list back.cxt itself
  // as a context but nothing below it, as the expected paths show.
  bContext->rebind_context(RTC::CorbaNaming::toName("back.cxt"), aContext);

  std::map<std::string, bool> expected{{"h.host_cxt", true},
                                       {"h.host_cxt/c.rtc", false},
                                       {"h.host_cxt/d.rtc", false},
                                       {"other.host_cxt", true},
                                       {"other.host_cxt/e.rtc", false},
                                       {"lonely", false},
                                       {"a.cxt", true},
                                       {"a.cxt/b.cxt", true},
                                       {"a.cxt/b.cxt/f.rtc", false},
                                       {"a.cxt/b.cxt/back.cxt", true},
                                       {"many.cxt", true}};
  // Together with the 11 entries above, this makes 241 expected paths.
  for (int i = 0; i < Many; ++i) {
    expected["many.cxt/n" + std::to_string(i) + ".rtc"] = false;
  }

  std::vector<RTC::CorbaNaming::Binding> all = m_naming.listRecursive();
  std::map<std::string, bool> seen;
  for (const auto& binding : all) {
    // The map alone would hide a path that is listed twice; emplace reports it by returning false.
    EXPECT_TRUE(seen.emplace(binding.path, binding.isContext).second)
        << binding.path << " listed twice";
    ASSERT_FALSE(CORBA::is_nil(binding.object)) << binding.path;
    if (binding.path == "h.host_cxt/c.rtc") {
      EXPECT_EQ(binding.id, "c");
      EXPECT_EQ(binding.kind, "rtc");
      EXPECT_TRUE(binding.object->_is_equivalent(comp));
    }
    if (binding.path == "lonely") {
      EXPECT_EQ(binding.id, "lonely");
      EXPECT_EQ(binding.kind, "");
    }
  }
  EXPECT_EQ(seen, expected);

  // Paths stay relative to the root context even when the walk starts lower down, and the starting
  // context itself is not in the result.
  std::vector<RTC::CorbaNaming::Binding> host = m_naming.listRecursive("h.host_cxt");
  std::set<std::string> hostPaths;
  for (const auto& binding : host) {
    hostPaths.insert(binding.path);
  }
  EXPECT_EQ(hostPaths, (std::set<std::string>{"h.host_cxt/c.rtc", "h.host_cxt/d.rtc"}));

  EXPECT_THROW(m_naming.listRecursive("nowhere.host_cxt"), NamingContext::NotFound);
  // A leaf whose object is gone cannot say what it is; one that answers says it is no context.
  EXPECT_THROW(m_naming.listRecursive("h.host_cxt/c.rtc"), CORBA::TRANSIENT);
  CORBA::Object_var live = liveNonContext();
  ASSERT_FALSE(CORBA::is_nil(live));
  // The same call as for the dead leaf above, now with an object that answers: the error becomes
  // NotFound with a reason instead of a communication failure.
  m_naming.rebindByString("live.obj", live);
  try {
    m_naming.listRecursive("live.obj");
    ADD_FAILURE() << "listed an object that is no context";
  } catch (const NamingContext::NotFound& e) {
    EXPECT_EQ(e.why, NamingContext::not_context);
  }
}

TEST_F(CorbaNamingTest, InitReachesTheServerByEveryFormAndFailsCleanlyOtherwise) {
  const std::string port = std::to_string(m_server.port());
  for (const std::string& form :
       {"127.0.0.1:" + port, "corbaloc::127.0.0.1:" + port + "/NameService",
        "corbaname::127.0.0.1:" + port}) {
    RTC::CorbaNaming naming(orb(), form.c_str());
    std::string why;
    EXPECT_TRUE(naming.init(&why)) << form << ": " << why;
  }

  const std::string nobody = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  // Three different failures: no server at the port, a running server that does not know the key,
  // and an address whose port is not a number. Each must make init() return false with a text, not
  // throw.
  for (const std::string& form :
       {nobody, "corbaloc::127.0.0.1:" + port + "/NoSuchKey", std::string("127.0.0.1:bad")}) {
    RTC::CorbaNaming naming(orb(), form.c_str());
    std::string why;
    EXPECT_FALSE(naming.init(&why)) << form;
    EXPECT_NE(why, "") << form;
    EXPECT_FALSE(naming.isInitialized());
    EXPECT_THROW(CORBA::Object_var obj = naming.resolve("h.host_cxt/c.rtc"), CORBA::BAD_INV_ORDER);
  }
}

}  // namespace
}  // namespace tolvan::test
