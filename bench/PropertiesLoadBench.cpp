// SPDX-License-Identifier: Apache-2.0
// Reading many keys into coil::Properties (an rtc.conf, a peer's connector properties), against
// inserting the same keys into a std::map.
#include "BenchSupport.h"

#include <rtm/detail/NVListUtil.h>

#include <coil/Properties.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tolvan::bench;

// Each figure costs this many full runs; with an odd count the median is a time really measured,
// so one disturbed run does not set it.
constexpr int Repeats = 3;

// Whatever body builds is also destroyed inside the timed span, so teardown counts for both sides
// of a ratio. An exception from body ends the measurement.
template <class Body>
double medianSeconds(Body body) {
  std::vector<double> seconds;
  for (int r = 0; r < Repeats; ++r) {
    const auto start = Clock::now();
    body();
    seconds.push_back(secondsSince(start));
  }
  return median(seconds);
}

// The baseline: the same dotted keys into a std::map, as whole strings.
double mapSeconds(const std::vector<std::string>& keys) {
  return medianSeconds([&] {
    std::map<std::string, std::string> map;
    for (const std::string& key : keys) {
      map[key] = "v";
    }
    // Equal keys would collapse into one entry, so the input must hold distinct keys.
    if (map.size() != keys.size()) {
      throw std::runtime_error("the baseline lost keys");
    }
  });
}

// count keys under one node, as a file or a profile that lists many settings of one kind.
std::vector<std::string> keysUnderOneNode(const char* node, std::size_t count) {
  std::vector<std::string> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The index keeps keys distinct and the single dot puts them all directly below node:
    // "conf.key0", "conf.key1" and so on.
    keys.push_back(std::string(node) + ".key" + std::to_string(i));
  }
  return keys;
}

// The text is assembled before timing starts, one line such as "conf.key0: v" per key. The keys
// must sit under "conf", the node looked up afterwards.
double fileSeconds(const std::vector<std::string>& keys) {
  std::string text;
  for (const std::string& key : keys) {
    text += key + ": v\n";
  }
  return medianSeconds([&] {
    // Reading uses up the stream, so each run needs a new one.
    std::istringstream in(text);
    coil::Properties properties;
    properties.load(in);
    if (properties.findNode("conf")->getLeaf().size() != keys.size()) {
      throw std::runtime_error("the file lost keys");
    }
  });
}

double profileSeconds(const std::vector<std::string>& keys) {
  SDOPackage::NVList list;
  // A CORBA sequence must be given its length before its elements are assigned.
  list.length(static_cast<CORBA::ULong>(keys.size()));
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    list[i].name = keys[i].c_str();
    list[i].value <<= "v";
  }
  return medianSeconds([&] {
    // The limit check is timed together with the conversion, so the figure covers both.
    if (!RTC::detail::checkPropertyLimits(list).empty()) {
      throw std::runtime_error("the profile is beyond the limits");
    }
    const coil::Properties properties = RTC::detail::toProperties(list);
    if (properties.findNode("dataport")->getLeaf().size() != keys.size()) {
      throw std::runtime_error("the profile lost keys");
    }
  });
}

void row(const char* what, std::size_t count, double seconds, double baseline) {
  std::printf("  %-28s %8zu %10.4f %10.4f %7.2f\n", what, count, seconds, baseline,
              seconds / baseline);
}

int run() {
  // The profile's values are Anys, which need the ORB's type codes.
  std::string name = "bench_properties_load";
  char* argv[] = {name.data(), nullptr};
  int argc = 1;
  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);

  std::cout << "Reading keys into coil::Properties. Seconds are the median of " << Repeats
            << " runs;\nratio = Properties time / time to insert the same keys into a std::map "
               "(a constant ratio\nas the count grows: the same n log n; a quadratic reader's "
               "ratio grows with n).\n";
  std::printf("  %-28s %8s %10s %10s %7s\n", "input", "keys", "seconds", "std::map", "ratio");
  // Ten times the keys costs n log n about 12 times the time (10 x 17.6 / 14.3) but a quadratic
  // reader 100 times, so its ratio would grow about eightfold.
  for (const std::size_t count : {20000u, 200000u}) {
    const std::vector<std::string> keys = keysUnderOneNode("conf", count);
    row("rtc.conf, one node", count, fileSeconds(keys), mapSeconds(keys));
  }
  for (const std::size_t count : {10000u, 50000u}) {
    const std::vector<std::string> keys = keysUnderOneNode("dataport", count);
    row("connector properties", count, profileSeconds(keys), mapSeconds(keys));
  }
  orb->destroy();
  return 0;
}

}  // namespace

int main() {
  return runBenchmark("bench_properties_load", run);
}
