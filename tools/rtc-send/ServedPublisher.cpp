// SPDX-License-Identifier: Apache-2.0
// rtc-send --serve: a component of its own with one TimedString output port, "out", that others
// connect to and rtc-send writes each text to.
#include "ServedPublisher.h"

#include "SampleTime.h"

#include <coil/Properties.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tolvan::tools {

namespace {

constexpr const char* ImplementationId = "rtc-send";

// clang-format off
const char* const PublisherProfile[] = {
    "implementation_id", ImplementationId,
    "type_name",         "rtc-send",
    "description",       "publishes the texts rtc-send --serve reads on its port out",
    "version",           TOLVAN_VERSION,
    "vendor",            "tolvan.example",
    "category",          "Tool",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

class Publisher : public RTC::DataFlowComponentBase {
public:
  Publisher(RTC::Manager* manager, std::shared_ptr<ServedPort> port)
      : RTC::DataFlowComponentBase(manager), m_served(std::move(port)), m_out("out", m_value) {}

  RTC::ReturnCode_t onInitialize() override {
    addOutPort("out", m_out);
    m_served->attach(&m_out, &m_value);
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onFinalize() override {
    m_served->attach(nullptr, nullptr);
    return RTC::RTC_OK;
  }

  ~Publisher() override { m_served->attach(nullptr, nullptr); }

private:
  std::shared_ptr<ServedPort> m_served;
  RTC::TimedString m_value;
  RTC::OutPort<RTC::TimedString> m_out;
};

// The factory's functions take only the manager: the port to tie the component to waits here
// between createServedPublisher and the factory's call, on the same thread.
std::shared_ptr<ServedPort>& pendingPort() {
  static std::shared_ptr<ServedPort> port;
  return port;
}

RTC::RTObject_impl* createPublisher(RTC::Manager* manager) {
  return new Publisher(manager, pendingPort());
}

void destroyPublisher(RTC::RTObject_impl* rtc) {
  delete rtc;
}

}  // namespace

ServedPort::ServedPort() {
  if (::pipe2(m_closedPipe, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
}

ServedPort::~ServedPort() {
  for (int fd : m_closedPipe) {
    ::close(fd);
  }
}

ServedWrite ServedPort::write(const std::string& text) {
  ServedWrite result;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_port == nullptr) {
    result.closed = true;
    return result;
  }
  m_value->tm = timeNow();
  m_value->data = text.c_str();
  m_port->write();
  const std::vector<OpenRTM::PortStatus> statuses = m_port->getStatusList();
  result.connections = static_cast<int>(statuses.size());
  result.refused = static_cast<int>(std::count_if(
      statuses.begin(), statuses.end(), [](auto s) { return s != OpenRTM::PORT_OK; }));
  return result;
}

bool ServedPort::connected() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_port != nullptr && m_port->connectorCount() > 0;
}

bool ServedPort::waitUntilSent(std::chrono::milliseconds timeout) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_port != nullptr && m_port->waitUntilSent(timeout);
}

std::uint64_t ServedPort::droppedSamples() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_port != nullptr ? m_port->droppedSamples() : 0;
}

bool ServedPort::closed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_attached && m_port == nullptr;
}

void ServedPort::attach(RTC::OutPort<RTC::TimedString>* port, RTC::TimedString* value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (port == nullptr && m_attached && m_port != nullptr) {
    const char byte = 1;
    (void)!::write(m_closedPipe[1], &byte, 1);
  }
  m_port = port;
  m_value = value;
  m_attached = m_attached || port != nullptr;
}

RTC::RTObject_impl* createServedPublisher(RTC::Manager& manager, const std::string& name,
                                          const std::shared_ptr<ServedPort>& port) {
  coil::Properties profile(PublisherProfile, 0x7fffffff);
  manager.registerFactory(profile, createPublisher, destroyPublisher);
  pendingPort() = port;
  RTC::RTObject_impl* component =
      manager.createComponent((std::string(ImplementationId) + "?instance_name=" + name).c_str());
  pendingPort().reset();
  return component;
}

bool isServableName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '_' || c == '-';
  });
}

}  // namespace tolvan::tools
