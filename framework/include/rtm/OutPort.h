// SPDX-License-Identifier: Apache-2.0
// The output port that components, tools and tests write samples of one data type to.
#pragma once

#include <rtm/detail/CdrCodec.h>
#include <rtm/detail/DataTypeNames.h>
#include <rtm/OutPortBase.h>

namespace RTC {

/// An output port bound to a variable of DataType; write() pushes it to every connection. See
/// OutPortBase for connections and statuses.
template <class DataType>
class OutPort : public OutPortBase {
public:
  /// A port named name bound to value.
  OutPort(const char* name, DataType& value)
      : OutPortBase(name, detail::dataTypeNamesOf<DataType>().id.c_str(),
                    detail::dataTypeNamesOf<DataType>().shortName.c_str()),
        m_value(value) {}

  ~OutPort() override { shutdownPort(); }

  /// Pushes the bound variable; true when every connection accepted it.
  bool write() { return write(m_value); }
  /// Pushes value; true when every connection accepted it.
  bool write(DataType& value) { return pushSample(&value, &encodeSample); }

private:
  static void encodeSample(const void* sample, bool littleEndian, OpenRTM::CdrData& out) {
    detail::CdrCodec<DataType>::encode(*static_cast<const DataType*>(sample), littleEndian, out);
  }

  DataType& m_value;
};

}  // namespace RTC
