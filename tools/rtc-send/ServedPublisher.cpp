// SPDX-License-Identifier: Apache-2.0
// rtc-send --serve: a component of its own with one output port, "out", that others connect to
// and rtc-send writes each sample to.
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

// Runs a component with one output port and lets the tool write to that port through a ServedPort
// both share. createServedPublisher() registers the factory, leaves type and port in pending() and
// has the manager create the component, whose onInitialize() attaches its port. From then on
// ServedPort forwards calls under its mutex until the component detaches, which also puts a byte
// in a pipe to wake a waiting reader.
constexpr const char* ImplementationId = "rtc-send";

// clang-format off
const char* const PublisherProfile[] = {
    "implementation_id", ImplementationId,
    "type_name",         "rtc-send",
    "description",       "publishes the samples rtc-send --serve reads on its port out",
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
  Publisher(RTC::Manager* manager, const SampleType& type, std::shared_ptr<ServedPort> port)
      : RTC::DataFlowComponentBase(manager), m_served(std::move(port)), m_out("out", type) {}

  RTC::ReturnCode_t onInitialize() override {
    addOutPort("out", m_out);
    // Attached last, so a writer sees the port only once the component has registered it.
    m_served->attach(&m_out);
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onFinalize() override {
    m_served->attach(nullptr);
    return RTC::RTC_OK;
  }

  // Covers a component destroyed without onFinalize(); after one, it changes nothing. It runs
  // before m_out is destroyed and takes the mutex write() holds, so no write can meet a dead port.
  ~Publisher() override { m_served->attach(nullptr); }

private:
  std::shared_ptr<ServedPort> m_served;
  SampleOutPort m_out;
};

// The factory's functions take only the manager: what to tie the component to waits here
// between createServedPublisher and the factory's call, on the same thread.
struct PendingPublisher {
  // Not owned: the component's port keeps a reference to the type, which must outlive it.
  const SampleType* type = nullptr;
  std::shared_ptr<ServedPort> port;
};
PendingPublisher& pending() {
  static PendingPublisher publisher;
  return publisher;
}

RTC::RTObject_impl* createPublisher(RTC::Manager* manager) {
  // Valid only while createServedPublisher() has pending() filled, as type is dereferenced
  // unchecked.
  return new Publisher(manager, *pending().type, pending().port);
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

// The lock is held throughout, so the component cannot detach its port mid-write and the statuses
// belong to this write. A SampleError passes to the caller.
ServedWrite ServedPort::write(SampleValue value, bool keepStamp) {
  ServedWrite result;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_port == nullptr) {
    result.closed = true;
    return result;
  }
  if (!keepStamp) {
    stampNow(m_port->type().shape, value);
  }
  m_port->write(value);
  const std::vector<OpenRTM::PortStatus> statuses = m_port->getStatusList();
  result.connections = static_cast<int>(statuses.size());
  // Statuses PORT_OK, BUFFER_FULL, PORT_OK give 3 connections and 1 refused.
  result.refused = static_cast<int>(std::count_if(
      statuses.begin(), statuses.end(), [](auto s) { return s != OpenRTM::PORT_OK; }));
  return result;
}

bool ServedPort::connected() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_port != nullptr && m_port->connectorCount() > 0;
}

// Holds the mutex while waiting, so writes and a detaching component wait as well. Without a port
// the answer is false.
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
  // m_attached stays set once a port was attached, which tells a component that is gone from one
  // not yet initialised.
  return m_attached && m_port == nullptr;
}

void ServedPort::attach(SampleOutPort* port) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Tested before m_port changes: only the step from a port to none writes the byte, so detaching
  // twice signals once.
  if (port == nullptr && m_attached && m_port != nullptr) {
    const char byte = 1;
    (void)!::write(m_closedPipe[1], &byte, 1);
  }
  m_port = port;
  m_attached = m_attached || port != nullptr;
}

RTC::RTObject_impl* createServedPublisher(RTC::Manager& manager, const std::string& name,
                                          const SampleType& type,
                                          const std::shared_ptr<ServedPort>& port) {
  coil::Properties profile(PublisherProfile, 0x7fffffff);
  manager.registerFactory(profile, createPublisher, destroyPublisher);
  pending() = PendingPublisher{&type, port};
  // The factory runs inside this call, so pending() is filled before it and emptied after it,
  // which drops the extra share of port. The name becomes part of the argument, as in
  // rtc-send?instance_name=cam1.
  RTC::RTObject_impl* component =
      manager.createComponent((std::string(ImplementationId) + "?instance_name=" + name).c_str());
  pending() = PendingPublisher{};
  return component;
}

bool isServableName(const std::string& name) {
  // The unsigned char parameter matters: isalnum() is undefined for negative values. "cam_1"
  // passes; "a?b", "a.b" and an empty name do not.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '_' || c == '-';
  });
}

}  // namespace tolvan::tools
