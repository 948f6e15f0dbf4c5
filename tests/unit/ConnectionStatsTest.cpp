// SPDX-License-Identifier: Apache-2.0
// The counts an input connection keeps for the stop summary, and the summary's bounded size.
#include <rtm/detail/ConnectionStats.h>
#include <rtm/detail/InPortSink.h>
#include <rtm/idl/BasicDataTypeSkel.h>

#include <OrbFixture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace RTC::detail {
namespace {

using namespace std::chrono_literals;

OpenRTM::CdrData encoded(const std::string& text) {
  tolvan::test::TestOrb::instance();  // strings are marshalled in the ORB's code set
  TimedString sample;
  sample.data = text.c_str();
  OpenRTM::CdrData data;
  CdrCodec<TimedString>::encode(sample, true, data);
  return data;
}

// Every outcome of a put lands in its own count, and reading counts too.
TEST(ConnectionStats, ASinkCountsEachOutcomeOfAPutAndEachRead) {
  SinkSettings settings;
  settings.bufferLength = 1;
  settings.stats = std::make_shared<ConnectionStats>();
  TypedInPortSink<TimedString> sink(settings);
  const OpenRTM::CdrData sample = encoded(std::string(100, 'x'));
  OpenRTM::CdrData garbage;
  garbage.length(3);

  EXPECT_EQ(sink.put(sample), OpenRTM::PORT_OK);
  EXPECT_EQ(sink.put(sample), OpenRTM::BUFFER_FULL);
  EXPECT_EQ(sink.put(garbage), OpenRTM::PORT_ERROR);
  TimedString out;
  EXPECT_TRUE(sink.pop(out));
  EXPECT_FALSE(sink.pop(out));  // nothing to take is no read
  EXPECT_EQ(sink.put(sample), OpenRTM::PORT_OK);
  sink.close();
  EXPECT_EQ(sink.put(sample), OpenRTM::PORT_ERROR);

  const ConnectionStats::Snapshot s = settings.stats->snapshot();
  EXPECT_EQ(s.accepted, 2u);
  EXPECT_EQ(s.read, 1u);
  EXPECT_EQ(s.refused[static_cast<std::size_t>(Refusal::Full)], 1u);
  EXPECT_EQ(s.refused[static_cast<std::size_t>(Refusal::Malformed)], 1u);
  EXPECT_EQ(s.refused[static_cast<std::size_t>(Refusal::Closed)], 1u);
  EXPECT_EQ(s.refused[static_cast<std::size_t>(Refusal::Timeout)], 0u);
  EXPECT_LE(s.first, s.last);
}

TEST(ConnectionStats, FirstLastAndTheLargestGapComeFromTheAcceptedSamples) {
  ConnectionStats stats;
  const auto start = ConnectionStats::Clock::now();
  for (const auto at : {0ms, 10ms, 15ms, 115ms, 120ms}) {
    stats.accepted(start + at);
  }
  const ConnectionStats::Snapshot s = stats.snapshot();
  EXPECT_EQ(s.accepted, 5u);
  EXPECT_EQ(s.largestGap, 100ms);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(s.last - s.first), 120ms);

  ConnectionStatsTable table;
  EXPECT_TRUE(table.summary("C0.in").empty());  // never connected: nothing to say
}

// Whatever the number of connections, the summary names the ten with the most samples and sums
// up the rest, and the table keeps counts of its own for a bounded number of gone ones.
TEST(ConnectionStats, TheSummaryStaysBoundedAndItsTotalsStayRight) {
  ConnectionStatsTable table;
  constexpr std::size_t Connections = 500;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < Connections; ++i) {
    const std::string id = "c" + std::to_string(i);
    const std::shared_ptr<ConnectionStats> stats = table.open(id);
    for (std::size_t n = 0; n < i % 50; ++n) {
      stats->accepted();
      stats->read();
    }
    total += i % 50;
    if (i != 7) {  // one stays connected
      table.close(id);
    }
  }
  const std::vector<std::string> lines = table.summary("C0.in");
  ASSERT_EQ(lines.size(), ConnectionStatsTable::MaxShown + 2);
  // The most samples first: 49 is the most any connection has.
  EXPECT_EQ(lines.front().rfind("C0.in: connection c", 0), 0u) << lines.front();
  EXPECT_NE(lines.front().find(": accepted 49, read 49, refused 0, first "), std::string::npos)
      << lines.front();
  EXPECT_EQ(lines[ConnectionStatsTable::MaxShown],
            "C0.in: " + std::to_string(Connections - ConnectionStatsTable::MaxShown) +
                " more connections: accepted " + std::to_string(total - 10 * 49) + ", read " +
                std::to_string(total - 10 * 49) + ", refused 0");
  EXPECT_EQ(lines.back(), "C0.in: 500 connections in all: accepted " + std::to_string(total) +
                              ", read " + std::to_string(total) + ", refused 0");
}

}  // namespace
}  // namespace RTC::detail
