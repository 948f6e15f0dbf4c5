// SPDX-License-Identifier: Apache-2.0
// Connector names and properties in any language: what a peer sends in its code set comes back
// unchanged, whichever code set it uses.
#include "E2eFixture.h"

#include <iomanip>
#include <sstream>

namespace tolvan::e2e {
namespace {

std::string hex(const std::string& text) {
  std::ostringstream out;
  for (const char c : text) {
    out << std::hex << std::setw(2) << std::setfill('0')
        << static_cast<unsigned>(static_cast<unsigned char>(c));
  }
  return out.str();
}

struct TextCase {
  const char* name;
  std::vector<std::string> orbOptions;  ///< the peer's, choosing its native code set
  std::string connectorName;            ///< in the peer's code set
  std::string value;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class ConnectorTextTest : public E2eFixture, public ::testing::WithParamInterface<TextCase> {
protected:
  /// Runs the peer against the component with the case's texts and ORB options.
  ToolRun runPeer(const TextCase& c) {
    std::vector<std::string> argv{CONNECTOR_TEXT_PEER,
                                  "corbaname::" + nameServerAddress() + "#" + componentPath(),
                                  c.connectorName, c.value};
    argv.insert(argv.end(), c.orbOptions.begin(), c.orbOptions.end());
    return runProcess(argv);
  }
};

const TextCase utf8Peer{"Utf8Peer",
                        {"-ORBnativeCharCodeSet", "UTF-8"},
                        "h8 \u65e5\u672c\u8a9e \u00fc",
                        "h8 \u65e5\u672c\u8a9e \u00fc"};

TEST_P(ConnectorTextTest, NameAndPropertyReadBackAsTheyWereSent) {
  const TextCase& c = GetParam();
  startBoundComponent();
  ASSERT_FALSE(HasFailure());

  const ToolRun peer = runPeer(c);
  EXPECT_EQ(peer.exitCode(), 0) << peer.describe();
  EXPECT_EQ(peer.out, "connect 0\nname " + hex(c.connectorName) + "\nvalue " + hex(c.value) + "\n")
      << peer.describe();
}

INSTANTIATE_TEST_SUITE_P(CodeSets, ConnectorTextTest,
                         ::testing::Values(utf8Peer,
                                           TextCase{"Latin1Peer", {}, "h8 \xfc", "caf\xe9 \xfc"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The code set is the runtime's default, not a fixed choice: corba.args can go back to Latin-1,
// and then text outside it is refused as before.
TEST_F(ConnectorTextTest, ALatin1RuntimeChosenThroughCorbaArgsRefusesOtherText) {
  startBoundComponent({"-o", "corba.args:-ORBnativeCharCodeSet ISO-8859-1"});
  ASSERT_FALSE(HasFailure());
  const ToolRun peer = runPeer(utf8Peer);
  EXPECT_NE(peer.exitCode(), 0) << peer.describe();
  EXPECT_EQ(peer.out, "failed DATA_CONVERSION\n") << peer.describe();
}

}  // namespace
}  // namespace tolvan::e2e
