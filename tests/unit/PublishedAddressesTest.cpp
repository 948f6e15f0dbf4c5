// SPDX-License-Identifier: Apache-2.0
// Which published addresses another host can reach, and when a sender must be warned.
#include "PublishedAddresses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvan::tools {
namespace {

using Kind = PublishedAddress::Kind;
using Addresses = std::vector<PublishedAddress>;

TEST(PublishedAddresses, LoopbackOnlyReferencesAreOutOfReachFromElsewhere) {
  const PublishedAddress loopback{Kind::Tcp, "127.0.0.1", 2810, {}};
  const PublishedAddress lan{Kind::Tcp, "192.0.2.2", 2810, {}};
  const PublishedAddress otherHostSocket{Kind::Unix, "elsewhere-host", 0, "/run/t/1-0.sock"};
  EXPECT_EQ(loopback.text(), "127.0.0.1:2810");
  EXPECT_EQ((PublishedAddress{Kind::Tcp, "::1", 7, {}}).text(), "[::1]:7");
  EXPECT_EQ(otherHostSocket.text(), "unix:/run/t/1-0.sock");

  EXPECT_TRUE(onlyHostLocal({loopback, otherHostSocket}));
  EXPECT_FALSE(onlyHostLocal({loopback, lan}));
  EXPECT_FALSE(onlyHostLocal({otherHostSocket}));  // no TCP address: nothing to say
  EXPECT_NE(unreachableReason({loopback, otherHostSocket})
                .find("names 127.0.0.1:2810 only, which this host cannot reach (it runs on "
                      "elsewhere-host)"),
            std::string::npos);
  EXPECT_EQ(unreachableReason({loopback, lan}), "");
}

TEST(PublishedAddresses, ASenderPublishingLoopbackOnlyIsWarnedForATargetElsewhere) {
  const Addresses elsewhere{{Kind::Tcp, "192.0.2.2", 2810, {}}};
  const struct {
    const char* endpoints;
    bool warned;
  } cases[] = {
      {"127.0.0.1:", true}, {"localhost:2811", true}, {"[::1]:", true},
      {"127.0.0.1:, 127.0.0.2:", true}, {"", false},   // the ORB's own choice
      {"192.0.2.3:", false}, {"127.0.0.1:, 192.0.2.3:", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!callbackWarning(c.endpoints, elsewhere).empty(), c.warned) << c.endpoints;
  }
  // A target that is itself on loopback is on this host.
  EXPECT_EQ(callbackWarning("127.0.0.1:", {{Kind::Tcp, "127.0.0.1", 2810, {}}}), "");
}

}  // namespace
}  // namespace tolvan::tools
