// SPDX-License-Identifier: Apache-2.0
// The message display component: prints the text of every sample that arrives on "message".
#pragma once

#include <rtm/DataFlowComponentBase.h>
#include <rtm/InPort.h>
#include <rtm/Manager.h>
#include <rtm/idl/BasicDataTypeSkel.h>

/// Writes each received RTC::TimedString text to standard error, one line a sample.
class Tolvan : public RTC::DataFlowComponentBase {
public:
  explicit Tolvan(RTC::Manager* manager);
  ~Tolvan() override;

  /// Adds the "message" port to the component.
  RTC::ReturnCode_t onInitialize() override;
  /// Prints every waiting sample, including those that arrive while it prints.
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

private:
  RTC::TimedString m_received;                 // declared first: the port binds to it
  RTC::InPort<RTC::TimedString> m_receivedIn;  // "message"
};

/// The factory functions that TolvanInit registers.
RTC::RTObject_impl* createTolvan(RTC::Manager* manager);
void destroyTolvan(RTC::RTObject_impl* rtc);

extern "C" {
/// Registers the component type "Tolvan" with the manager.
void TolvanInit(RTC::Manager* manager);
}
