// SPDX-License-Identifier: Apache-2.0
// An output port for samples of any known type, as the tools' codec holds them.
#pragma once

#include "SampleTypes.h"
#include "SampleValue.h"

#include <rtm/OutPortBase.h>

#include <omniORB4/CORBA.h>

#include <vector>

namespace tolvan::tools {

/// An OutPortBase whose data type is chosen at run time: each write encodes the value through
/// the type's shape, once per byte order its connections use.
class SampleOutPort : public RTC::OutPortBase {
public:
  /// A port named name for samples of type (which must outlive it).
  SampleOutPort(const char* name, const SampleType& type);
  ~SampleOutPort() override;

  /// The type the port carries.
  const SampleType& type() const { return m_type; }

  /// Pushes value to every connection; true when every connection accepted it. Throws
  /// SampleError, sending nothing, when value is not one of the type (a NUL in a string, ...).
  /// One thread at a time: the octets are encoded into a buffer the port keeps.
  bool write(const SampleValue& value);

private:
  const SampleType& m_type;
  cdrMemoryStream m_little;  // the last write's little-endian octets; its buffer is reused
};

}  // namespace tolvan::tools
