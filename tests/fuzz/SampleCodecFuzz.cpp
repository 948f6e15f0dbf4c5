// SPDX-License-Identifier: Apache-2.0
// The tools' sample codec on any octets: the first octet picks the type and the byte order,
// the rest is decoded through the type's TypeCode; what decodes must encode and decode to the
// same value, and its JSON record must read back.
#include <SampleCdr.h>
#include <SampleJson.h>
#include <SampleText.h>
#include <SampleTypes.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvan::tools;
  if (size == 0) {
    return 0;
  }
  const auto& types = knownSampleTypes();
  const SampleType& type = types[(data[0] >> 1) % types.size()];
  const bool little = (data[0] & 1) != 0;
  // Aligned as the ORB's buffers are; the octets themselves are the input.
  const std::vector<CORBA::Octet> payload(data + 1, data + size);
  SampleValue value;
  try {
    value = decodeSample(type.shape, payload.data(), payload.size(), little);
  } catch (const SampleError&) {
    return 0;
  }
  const std::vector<CORBA::Octet> again = encodeSample(type.shape, value, little);
  if (decodeSample(type.shape, again.data(), again.size(), little) != value) {
    std::abort();
  }
  (void)compactText(type.shape, value);
  const std::string line = dumpJsonLine(sampleRecordToJson(SampleRecord{&type, value, {}, "c"}));
  // Replaced text (U+FFFD) reads back as other text, but every record reads back.
  try {
    (void)parseSampleRecord(line);
  } catch (const SampleError&) {
    std::abort();
  }
  return 0;
}
