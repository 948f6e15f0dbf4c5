// SPDX-License-Identifier: Apache-2.0
// The input port a component reads samples of one data type from.
#pragma once

#include <rtm/detail/DataTypeNames.h>
#include <rtm/InPortBase.h>
#include <rtm/detail/InPortSink.h>

#include <chrono>
#include <memory>
#include <string>

namespace RTC {

/// An input port bound to a variable of DataType; read() moves the oldest waiting sample of all
/// its connections into it. See InPortBase for connections and their settings.
///
/// isNew, isEmpty and read belong to one reader thread (the component's execution context).
/// When isEmpty or isNew has just reported a sample, the next read delivers it, even if that
/// connection was disconnected in between.
template <class DataType>
class InPort : public InPortBase {
public:
  /// A port named name bound to value. bufsize is the buffer length of connections whose
  /// profile sets none. write_block makes a full buffer hold the sender up to write_timeout
  /// milliseconds (0: until there is room, within the port's maxWriteTimeout) instead of
  /// refusing the sample, for connections whose profile names no full policy. read_block makes
  /// read() wait up to read_timeout milliseconds (0: until a sample arrives or the connection
  /// goes) when a connection exists but nothing waits; it waits on the first live connection.
  InPort(const char* name, DataType& value, int bufsize = 64, bool read_block = false,
         bool write_block = false, int read_timeout = 0, int write_timeout = 0)
      : InPortBase(name, detail::dataTypeNamesOf<DataType>().id.c_str(),
                   detail::dataTypeNamesOf<DataType>().shortName.c_str()),
        m_name(name),
        m_value(value),
        m_readBlock(read_block),
        m_readTimeout(std::chrono::milliseconds(read_timeout > 0 ? read_timeout : 0)) {
    detail::SinkSettings defaults;
    defaults.bufferLength = bufsize > 0 ? static_cast<std::size_t>(bufsize) : 1;
    if (write_block) {
      defaults.fullPolicy = detail::FullPolicy::Block;
      defaults.writeTimeout = std::chrono::milliseconds(write_timeout > 0 ? write_timeout : 0);
    }
    setDefaultSinkSettings(defaults);
  }

  ~InPort() override { shutdownPort(); }

  /// True when a sample waits on any connection; see InPortBase.
  bool isNew() { return InPortBase::isNew(); }
  /// True when nothing waits on any connection; see InPortBase.
  bool isEmpty() { return InPortBase::isEmpty(); }

  /// Moves the oldest waiting sample into the bound variable; false, leaving it unchanged, when
  /// nothing is waiting.
  bool read() {
    detail::InPortSink* const sink = takeReadSink();
    if (sink == nullptr) {
      return false;
    }
    // Every sink of this port was made by createSink below.
    auto& typed = static_cast<detail::TypedInPortSink<DataType>&>(*sink);
    return m_readBlock ? typed.popWait(m_value, m_readTimeout) : typed.pop(m_value);
  }

  /// The name given at construction (the profile name adds the instance: getName()).
  const char* name() { return m_name.c_str(); }

protected:
  std::shared_ptr<detail::InPortSink> createSink(const detail::SinkSettings& settings) override {
    return std::make_shared<detail::TypedInPortSink<DataType>>(settings);
  }

private:
  const std::string m_name;
  DataType& m_value;
  const bool m_readBlock;
  const std::chrono::nanoseconds m_readTimeout;
};

}  // namespace RTC
