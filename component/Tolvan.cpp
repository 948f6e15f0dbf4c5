// SPDX-License-Identifier: Apache-2.0
// The component's profile, factory functions, banner and drain loop.
#include "Tolvan.h"

#include <coil/Properties.h>

#include <iostream>

// "Viewe" is the category as tools already list this component under; it is not a typo to fix.
// clang-format off
static const char* tolvan_profile[] = {
    "implementation_id", "Tolvan",
    "type_name",         "Tolvan",
    "description",       "receive message (string data) and display on console.",
    "version",           "1.0.0",
    "vendor",            "tolvan.example",
    "category",          "Viewe",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "0",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

Tolvan::Tolvan(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_received(),
      m_receivedIn("message", m_received, 64, false, false, 0, 0) {
  std::cerr << "------------------------------------------------------------+\n";
  std::cerr << " Tolvan Component (Ver. 25th November 2011)\n";
  std::cerr << "------------------------------------------------------------+\n\n";
}

Tolvan::~Tolvan() {}

RTC::ReturnCode_t Tolvan::onInitialize() {
  // The port stays a member of the component; registering it hands over no ownership.
  addInPort("message", m_receivedIn);
  return RTC::RTC_OK;
}

// Each read() moves the next buffered sample into m_received, which the port was bound to in the
// constructor, so the read must come before the print. With three samples waiting, the loop makes
// three passes and prints three lines; with no new data it returns RTC_OK at once.
RTC::ReturnCode_t Tolvan::onExecute(RTC::UniqueId /*ec_id*/) {
  // isNew first: a period with nothing new returns before the drain loop, which alone decides
  // when everything waiting has been printed.
  if (!m_receivedIn.isNew()) {
    return RTC::RTC_OK;
  }
  while (!m_receivedIn.isEmpty()) {
    m_receivedIn.read();
    std::cerr << m_received.data.in() << std::endl;
  }
  return RTC::RTC_OK;
}

RTC::RTObject_impl* createTolvan(RTC::Manager* manager) {
  // Ownership passes to the caller, and destroyTolvan() is the matching release.
  return new Tolvan(manager);
}

void destroyTolvan(RTC::RTObject_impl* rtc) {
  if (rtc == nullptr) {
    return;
  }
  delete rtc;
}

extern "C" {
void TolvanInit(RTC::Manager* manager) {
  // The count is far larger than the table, so reading ends at the first empty or null key; new
  // pairs must go before that terminator.
  coil::Properties profile(tolvan_profile, 0x7fffffff);
  manager->registerFactory(profile, createTolvan, destroyTolvan);
}
}
