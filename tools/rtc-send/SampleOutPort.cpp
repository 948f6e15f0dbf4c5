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
  const cdrMemoryStream* little;
};

void copyInto(const void* octets, std::size_t size, OpenRTM::CdrData& out) {
  out.length(static_cast<CORBA::ULong>(size));
  if (size != 0) {
    std::memcpy(out.get_buffer(), octets, size);
  }
}

void encodePending(const void* sample, bool littleEndian, OpenRTM::CdrData& out) {
  const Pending& pending = *static_cast<const Pending*>(sample);
  if (littleEndian) {
    copyInto(pending.little->bufPtr(), pending.little->bufSize(), out);
    return;
  }
  try {
    const std::vector<CORBA::Octet> big = encodeSample(*pending.shape, *pending.value, false);
    copyInto(big.data(), big.size(), out);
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
  encodeSampleInto(m_type.shape, value, true, m_little);
  const Pending pending{&m_type.shape, &value, &m_little};
  return pushSample(&pending, &encodePending);
}

}  // namespace tolvan::tools
