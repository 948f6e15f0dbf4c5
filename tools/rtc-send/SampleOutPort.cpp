// SPDX-License-Identifier: Apache-2.0
// An output port for samples of any known type, as the tools' codec holds them.
#include "SampleOutPort.h"

#include "SampleCdr.h"

#include <cstring>

namespace tolvan::tools {

namespace {

// What one write hands the port's encode function: the value, and its little-endian octets,
// made before anything was sent so that a value that cannot be encoded sends nothing.
struct Pending {
  const SampleShape* shape;
  const SampleValue* value;
  const std::vector<CORBA::Octet>* little;
};

void copyInto(const std::vector<CORBA::Octet>& octets, OpenRTM::CdrData& out) {
  out.length(static_cast<CORBA::ULong>(octets.size()));
  if (!octets.empty()) {
    std::memcpy(out.get_buffer(), octets.data(), octets.size());
  }
}

void encodePending(const void* sample, bool littleEndian, OpenRTM::CdrData& out) {
  const Pending& pending = *static_cast<const Pending*>(sample);
  if (littleEndian) {
    copyInto(*pending.little, out);
    return;
  }
  try {
    copyInto(encodeSample(*pending.shape, *pending.value, false), out);
  } catch (const SampleError&) {
    throw CORBA::BAD_PARAM();  // the port refuses a sample it cannot marshal
  }
}

}  // namespace

SampleOutPort::SampleOutPort(const char* name, const SampleType& type)
    : RTC::OutPortBase(name, type.id.c_str(), type.shortName.c_str()), m_type(type) {}

SampleOutPort::~SampleOutPort() {
  shutdownPort();
}

bool SampleOutPort::write(const SampleValue& value) {
  const std::vector<CORBA::Octet> little = encodeSample(m_type.shape, value, true);
  const Pending pending{&m_type.shape, &value, &little};
  return pushSample(&pending, &encodePending);
}

}  // namespace tolvan::tools
