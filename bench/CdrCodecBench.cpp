// SPDX-License-Identifier: Apache-2.0
// Encoding and decoding one TimedString in CDR, against a memcpy of the same octets.
#include "BenchSupport.h"

#include <rtm/detail/CdrCodec.h>
#include <rtm/idl/BasicDataTypeSkel.h>
#include <rtm/idl/DataPortSkel.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tolvan::bench;
using Codec = RTC::detail::CdrCodec<RTC::TimedString>;

// Larger payloads get fewer samples to bound the run time: 16 octets a million times is 16 MB,
// 65536 octets 20000 times about 1.3 GB. A payload below TimedStringOverhead fails the length
// check in run().
struct SizePlan {
  std::size_t payload;  // CDR octets of one sample
  std::size_t samples;  // encodes and decodes per run
};
constexpr SizePlan Plans[] = {{16, 1000000}, {1024, 500000}, {65536, 20000}};
constexpr int Repeats = 3;

// Keeps the compiler from dropping work whose result nobody reads.
inline void keep(const void* p) {
  // Emits no instruction, but the pointer operand and the memory clobber make the compiler assume
  // the buffer is read here, so the writes before it must happen.
  __asm__ __volatile__("" : : "g"(p) : "memory");
}

// Calls per second of wall-clock time. Body is a template parameter so that the lambda can be
// inlined instead of called through a pointer.
template <class Body>
double ratePerSecond(std::size_t n, Body body) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    body();
  }
  return static_cast<double>(n) / secondsSince(start);
}

// Both arguments are rates, so a result above 1 means faster than the baseline.
std::string ratio(double runtime, double baseline) {
  char text[16];
  std::snprintf(text, sizeof(text), "%.2f", runtime / baseline);
  return text;
}

int run() {
  // omniORB's string marshalling needs the code sets an initialised ORB sets up.
  std::string name = "bench_cdr_codec";
  char* argv[] = {name.data(), nullptr};
  int argc = 1;
  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);

  std::cout << "CDR codec of one TimedString. Rates are samples per second, median of " << Repeats
            << " runs;\nratio = codec rate / memcpy rate of the same octets into a buffer "
               "allocated once (1.00: as fast as memcpy).\n";
  // cout and printf may be mixed because the standard streams are synchronised by default.
  std::printf("  %7s %8s %11s %11s %6s %11s %6s\n", "payload", "samples", "memcpy/s", "encode/s",
              "ratio", "decode/s", "ratio");
  for (const SizePlan& plan : Plans) {
    const RTC::TimedString sample = makeSample(plan.payload);
    const OpenRTM::CdrData payload = makePayload(plan.payload);
    PayloadRing sources(plan.payload);
    // Stops the run if the size in the table would not be the size measured.
    if (payload.length() != plan.payload) {
      throw std::runtime_error("a sample encodes to " + std::to_string(payload.length()) +
                               " octets, not " + std::to_string(plan.payload));
    }
    // Allocated before the timing, so the baseline is the copy alone.
    std::vector<CORBA::Octet> copy(payload.length());
    OpenRTM::CdrData encoded;
    RTC::TimedString decoded;
    std::vector<double> copyRates, encodeRates, decodeRates;
    for (int r = 0; r < Repeats; ++r) {
      // The baseline draws its sources from the same ring as decoding, so both meet the same
      // source offsets and pay for next().
      copyRates.push_back(ratePerSecond(plan.samples, [&] {
        const OpenRTM::CdrData& source = sources.next();
        std::memcpy(copy.data(), source.get_buffer(), source.length());
        keep(copy.data());
      }));
      encodeRates.push_back(ratePerSecond(plan.samples, [&] {
        Codec::encode(sample, true, encoded);
        keep(encoded.get_buffer());
      }));
      bool ok = true;
      decodeRates.push_back(ratePerSecond(plan.samples, [&] {
        const OpenRTM::CdrData& source = sources.next();
        // decode stands left of && so that it still runs after a failure; the other order would
        // skip the work being timed.
        ok = Codec::decode(source.get_buffer(), source.length(), true, decoded) && ok;
        keep(decoded.data.in());
      }));
      // Checked outside the timed loops, on the last result of each. Lengths are compared before
      // memcmp, which keeps it within both buffers.
      if (!ok || std::strcmp(decoded.data.in(), sample.data.in()) != 0 ||
          encoded.length() != payload.length() ||
          std::memcmp(encoded.get_buffer(), payload.get_buffer(), payload.length()) != 0) {
        throw std::runtime_error("the codec did not reproduce the sample");
      }
    }
    // With three runs the median is the middle one, so a single disturbed run does not set the
    // figure.
    const double copyRate = median(copyRates);
    const double encodeRate = median(encodeRates);
    const double decodeRate = median(decodeRates);
    std::printf("  %7s %8zu %11s %11s %6s %11s %6s\n", sizeLabel(plan.payload).c_str(),
                plan.samples, rateLabel(copyRate).c_str(), rateLabel(encodeRate).c_str(),
                ratio(encodeRate, copyRate).c_str(), rateLabel(decodeRate).c_str(),
                ratio(decodeRate, copyRate).c_str());
  }
  orb->destroy();
  return 0;
}

}  // namespace

int main() {
  return runBenchmark("bench_cdr_codec", run);
}
