// SPDX-License-Identifier: Apache-2.0
// Tests of rtc-echo's parts: the fixed-size histogram of --stats and the queue that never waits.
#include <EchoOutput.h>
#include <EchoPort.h>
#include <SampleTypes.h>
#include <EchoStats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <deque>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace tolvan::tools;

// Quantiles within the histogram's 1/32 relative error, whatever the spread, signs included;
// the extremes exact.
TEST(EchoPartsTest, HistogramQuantilesStayCloseAndItsSizeFixed) {
  struct Spread {
    const char* name;
    std::int64_t low;
    std::int64_t high;
  };
  const Spread spreads[] = {{"Nanoseconds", 0, 31},
                            {"Microseconds", 1000, 900000},
                            {"Seconds", 1000000000, 90000000000},
                            {"Negative", -5000000, -1000},
                            {"BothSides", -2000000, 8000000}};
  for (const Spread& spread : spreads) {
    SCOPED_TRACE(spread.name);
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::int64_t> pick(spread.low, spread.high);
    std::vector<std::int64_t> values(20001);
    DurationHistogram histogram;
    for (auto& value : values) {
      value = pick(random);
      histogram.add(value);
    }
    std::sort(values.begin(), values.end());
    for (const double q : {0.5, 0.99}) {
      const auto exact = static_cast<double>(values[static_cast<std::size_t>(std::ceil(q * values.size())) - 1]);
      EXPECT_NEAR(static_cast<double>(histogram.quantile(q)), exact, std::fabs(exact) / 32 + 1)
          << "q " << q;
    }
    EXPECT_EQ(histogram.largest(), values.back());
    EXPECT_EQ(histogram.count(), values.size());
  }
  DurationHistogram extremes;
  extremes.add(std::numeric_limits<std::int64_t>::min());
  extremes.add(std::numeric_limits<std::int64_t>::min() + 1);
  extremes.add(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(extremes.quantile(1.0), std::numeric_limits<std::int64_t>::max());
  EXPECT_LT(extremes.quantile(0.5), -8.9e18);  // min + 1, within its bucket
  EXPECT_EQ(extremes.quantile(0.0), std::numeric_limits<std::int64_t>::min());
  static_assert(sizeof(DurationHistogram) < 64 * 1024, "a histogram is of fixed, small size");
}

OpenRTM::CdrData octets(CORBA::Octet value, CORBA::ULong size) {
  OpenRTM::CdrData data;
  data.length(size);
  for (CORBA::ULong i = 0; i < size; ++i) {
    data[i] = value;
  }
  return data;
}

// A full queue makes room by dropping its oldest, by count and by bytes, and keeps the newest
// even when that alone is beyond the bytes.
TEST(EchoPartsTest, AFullQueueDropsItsOldest) {
  EchoQueue queue(3, 100);
  for (CORBA::Octet i = 1; i <= 5; ++i) {
    queue.push(octets(i, 10), true);
  }
  EXPECT_EQ(queue.drops(), 2u);
  EXPECT_EQ(queue.arrivals(), 5u);
  std::deque<ArrivedSample> batch;
  const auto now = std::chrono::steady_clock::now();
  ASSERT_TRUE(queue.take(batch, now));
  ASSERT_EQ(batch.size(), 3u);
  for (CORBA::Octet expected = 3; expected <= 5; ++expected) {
    EXPECT_EQ(batch[expected - 3].octets.front(), expected);
  }
  EXPECT_FALSE(queue.take(batch, now));
  EXPECT_TRUE(batch.empty());

  queue.push(octets(6, 60), false);
  queue.push(octets(7, 60), false);  // 120 bytes: the older one goes
  queue.push(octets(8, 500), false);  // beyond the bytes alone: kept, the rest go
  EXPECT_EQ(queue.drops(), 4u);
  ASSERT_TRUE(queue.take(batch, now));
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch.front().octets.size(), 500u);
  EXPECT_FALSE(batch.front().littleEndian);
}

// A reader that found nothing sleeps until the next push wakes it, long before its deadline.
TEST(EchoPartsTest, ASleepingReaderIsWokenByThePush) {
  EchoQueue queue(8, 1024);
  std::deque<ArrivedSample> batch;
  std::thread pusher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.push(octets(1, 4), true);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(queue.take(batch, start + std::chrono::seconds(60)));
  pusher.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(batch.size(), 1u);
}

// What each form prints for one TimedLong sample, and --raw for a type nobody knows.
TEST(EchoPartsTest, EachFormPrintsOneLine) {
  ArrivedSample sample;
  sample.octets = {1, 0, 0, 0, 2, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff};  // tm 1.2, data -2
  sample.littleEndian = true;
  sample.arrival = SampleTime{5, 6};
  const SampleType* type = findSampleType("TimedLong");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(EchoPrinter(EchoFormat::Text, type, "c1").line(sample), "-2\n");
  EXPECT_EQ(EchoPrinter(EchoFormat::Json, type, "c1").line(sample),
            R"({"type":"IDL:RTC/TimedLong:1.0","tm":{"sec":1,"nsec":2},"data":-2,)"
            R"("arrival":{"sec":5,"nsec":6},"connector_id":"c1"})"
            "\n");
  const EchoPrinter csv(EchoFormat::Csv, type, "c1");
  EXPECT_EQ(csv.header(), "tm.sec,tm.nsec,data,arrival.sec,arrival.nsec,connector_id\n");
  EXPECT_EQ(csv.line(sample), "1,2,-2,5,6,c1\n");
  EXPECT_EQ(EchoPrinter(EchoFormat::Raw, type, "c1").line(sample), "0100000002000000feffffff\n");
  EXPECT_EQ(EchoPrinter(EchoFormat::Raw, nullptr, "c1").line(sample),
            "0100000002000000feffffff\n");
  EXPECT_EQ(stampOf(type, sample), (SampleTime{1, 2}));

  sample.octets.pop_back();  // no longer one TimedLong
  EXPECT_THROW(EchoPrinter(EchoFormat::Text, type, "c1").line(sample), SampleError);
}

}  // namespace
