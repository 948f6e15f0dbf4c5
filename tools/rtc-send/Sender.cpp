// SPDX-License-Identifier: Apache-2.0
// rtc-send's publisher: one output port connected to the receiver, with retries.
#include "Sender.h"

#include "ComponentState.h"
#include "ConnectorProperties.h"
#include "ExitStatus.h"
#include "NameValues.h"
#include "ReturnCodeNames.h"
#include "SampleText.h"
#include "SampleTime.h"
#include "Target.h"

#include <rtm/detail/ConnectorProfileBuilder.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tolvan::tools {

namespace {

// Connects one output port to one receiver and pushes samples through it one at a time, turning
// the statuses of each write into an outcome, a count and, on trouble, a message. connect() has to
// return ExitOk before anything is sent. sendText() parses its text and hands the value to send(),
// which paces, stamps, writes and retries. When either returns Stop, m_stopReason holds the cause.
// disconnect() ends the connection, at the latest from the destructor.
constexpr const char* Program = "rtc-send";
constexpr const char* PortName = "rtc-send.out";
constexpr const char* InPortType = "DataInPort";
constexpr std::chrono::milliseconds FirstBackoff{1};
constexpr std::chrono::milliseconds LongestBackoff{50};

}  // namespace

// The rate is read from m_settings, since the parameter has been moved from by then; this relies
// on m_settings being declared before m_pacing in the class.
Sender::Sender(const SampleType& type, SendSettings settings, SignalWatch& signals,
               std::ostream& err)
    : m_port(PortName, type),
      m_settings(std::move(settings)),
      m_signals(signals),
      m_err(err),
      m_pacing(m_settings.rate) {}

Sender::~Sender() {
  disconnect();
}

int Sender::connect(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa, RTC::PortService_ptr target,
                    const RTC::PortProfile& targetProfile) {
  const std::string targetName(targetProfile.name.in());
  const SDOPackage::NVList& published = targetProfile.properties;
  // A profile that names no port type passes as an input port; only a differing type is turned
  // away. Both type checks come before activation, so a mismatch leaves the port inactive.
  const std::string portType = findString(published, "port.port_type").value_or(InPortType);
  if (portType != InPortType) {
    m_err << Program << ": " << targetName << " is a " << portType << ", not an input port\n";
    return ExitUsage;
  }
  const std::string dataType = m_port.getProperties().getProperty("dataport.data_type");
  const std::string theirType = findString(published, "dataport.data_type").value_or("");
  if (!portOffers("dataport.data_type", theirType, dataType)) {
    m_err << Program << ": " << targetName << " takes " << theirType << ", not " << dataType
          << '\n';
    return ExitUsage;
  }
  // flush tells the result of each put at once; new is served the same way by our port.
  const std::string subscriptions =
      findString(published, "dataport.subscription_type").value_or("");
  std::string subscription = "flush";
  if (!portOffers("dataport.subscription_type", subscriptions, subscription)) {
    subscription = "new";
  }

  if (!m_port.activate(orb, poa)) {
    m_err << Program << ": the output port could not be activated\n";
    return ExitFailed;
  }

  // Only options the user gave become overrides; the rest is left to connectorProperties().
  PropertyList overrides{{"dataport.subscription_type", subscription}};
  if (m_settings.endian) {
    overrides.emplace_back("dataport.serializer.cdr.endian", *m_settings.endian);
  }
  if (m_settings.bufferLength) {
    overrides.emplace_back("dataport.buffer.length", std::to_string(*m_settings.bufferLength));
  }
  RTC::ConnectorProfile profile = RTC::detail::ConnectorProfileBuilder(Program)
                                      .ports({m_port.getPortRef(), target})
                                      .properties(connectorProperties(dataType, overrides))
                                      .build();
  RTC::ReturnCode_t code = RTC::RTC_ERROR;
  try {
    code = m_port.connect(profile);
  } catch (const CORBA::Exception& e) {
    m_err << Program << ": connecting to " << targetName << " failed (" << exceptionName(e)
          << ")\n";
    return ExitFailed;
  }
  if (code != RTC::RTC_OK) {
    m_err << Program << ": connecting to " << targetName << " refused: " << returnCodeName(code)
          << '\n';
    return ExitFailed;
  }
  // Set only after RTC_OK, so disconnect() has nothing to do after a failed attempt. The target is
  // duplicated because m_target releases its reference itself, and the id is read after the call
  // because connect() takes the profile in and out.
  m_connected = true;
  m_target = RTC::PortService::_duplicate(target);
  m_connectorId = profile.connector_id.in();
  return ExitOk;
}

Sender::Outcome Sender::send(SampleValue value, bool keepStamp) {
  // Counts every sample offered, even one interrupted before its write, so messages number samples
  // from 1.
  ++m_number;
  if (m_pacing.wait(m_signals)) {
    m_stopReason = "interrupted";
    return Outcome::Stop;
  }
  // Stamped after the pacing wait, so the time is that of sending, and before the loop, so retries
  // repeat the same stamp.
  if (!keepStamp) {
    stampNow(m_port.type().shape, value);
  }

  // The time-out starts after the pacing wait, which therefore uses up none of it.
  const auto deadline = std::chrono::steady_clock::now() + m_settings.timeout;
  auto backoff = FirstBackoff;
  Outcome outcome = Outcome::Sent;
  for (;;) {
    try {
      if (m_port.write(value)) {
        // Every connection answered PORT_OK: nothing in the list to look at.
        ++m_counts.sent;
        break;
      }
    } catch (const SampleError& e) {
      m_stopReason = "sample " + std::to_string(m_number) + " is no " + m_port.type().shortName +
                     ": " + e.what() + "; it was not sent";
      return Outcome::Stop;
    }
    // write() returned false: the list tells what each connection answered. An empty list means no
    // connection is left; the sample then enters none of the counts.
    const std::vector<OpenRTM::PortStatus> statuses = m_port.getStatusList();
    if (statuses.empty()) {
      m_stopReason = "the receiver closed the connection before sample " + std::to_string(m_number);
      return Outcome::Stop;
    }
    const bool full = std::any_of(statuses.begin(), statuses.end(),
                                  [](auto s) { return s == OpenRTM::BUFFER_FULL; });
    // Another error outranks BUFFER_FULL: if both occur in the list, the sample is not retried.
    const auto other = std::find_if(statuses.begin(), statuses.end(), [](auto s) {
      return s != OpenRTM::PORT_OK && s != OpenRTM::BUFFER_FULL;
    });
    if (other != statuses.end()) {
      if (*other == OpenRTM::UNKNOWN_ERROR) {
        // Our port reports a put that raised as UNKNOWN_ERROR.
        const auto failure = m_port.lastPutFailure();
        const std::string sample = "sample " + std::to_string(m_number);
        // Only a put that may have arrived counts as unconfirmed. One that cannot have, or that
        // left no failure details, counts as refused; both stop the sending.
        if (failure && failure->mayHaveArrived) {
          ++m_counts.unconfirmed;
          m_stopReason = sample + " not confirmed: " + failure->exception +
                         " (the receiver may have got it; nothing after it was sent)";
        } else {
          ++m_counts.refused;
          m_stopReason = sample + " not delivered: " +
                         (failure ? failure->exception : std::string("UNKNOWN_ERROR")) +
                         " (the receiver did not answer)";
        }
        return Outcome::Stop;
      }
      ++m_counts.refused;
      m_err << Program << ": sample " << m_number << " refused: " << portStatusName(*other) << '\n';
      outcome = Outcome::Refused;
      break;
    }
    // Neither full nor failed means each status is PORT_OK, so the sample counts as sent although
    // write() returned false.
    if (!full) {
      ++m_counts.sent;
      break;
    }
    // Gives up before a wait that would end past the deadline. With a time-out of 10 ms and
    // instant writes, attempts fall at 0, 1, 3 and 7 ms; the next would be at 15, so the sample is
    // refused at 7 ms.
    const auto wakeUp = std::chrono::steady_clock::now() + backoff;
    if (wakeUp > deadline) {
      ++m_counts.refused;
      char seconds[32];
      // %g drops trailing zeros: 10000 ms prints as 10, 1500 ms as 1.5.
      std::snprintf(seconds, sizeof seconds, "%g", m_settings.timeout.count() / 1000.0);
      m_stopReason = "sample " + std::to_string(m_number) + " was not accepted within " + seconds +
                     " s (BUFFER_FULL)";
      return Outcome::Stop;
    }
    ++m_counts.retried;
    if (m_signals.waitUntil(wakeUp)) {
      m_stopReason = "interrupted";
      return Outcome::Stop;
    }
    // The waits run 1, 2, 4, 8, 16 and 32 ms, then stay at 50, since 64 is cut to the longest.
    backoff = std::min(backoff * 2, LongestBackoff);
  }
  // Reached by sent and refused samples alike, so a refused one uses up its slot of the rate too;
  // the Stop paths return earlier.
  m_pacing.sent();
  return outcome;
}

Sender::Outcome Sender::sendText(const std::string& text) {
  SampleValue value;
  try {
    value = parseSampleText(m_port.type().shape, text);
  } catch (const SampleError& e) {
    // send() has not counted this sample yet, hence the + 1: after four samples, a bad fifth text
    // is reported as sample 5.
    m_stopReason = "sample " + std::to_string(m_number + 1) + " is no " +
                   m_port.type().shortName + ": " + e.what();
    return Outcome::Stop;
  }
  return send(std::move(value));
}

void Sender::disconnect() {
  if (m_connected) {
    // Cleared first, so a second call, such as the destructor's, neither disconnects nor reports
    // again, even when this one returns early.
    m_connected = false;
    // Without a connector on our side there is nothing to disconnect, but the receiver is still
    // asked below.
    if (m_port.connectorCount() > 0) {
      const RTC::ReturnCode_t code = m_port.disconnect_all();
      if (code != RTC::RTC_OK) {
        reportKeptConnection(returnCodeName(code));
        return;
      }
    }
    // The protocol passes over a receiver that does not answer: ask it whether it let go.
    try {
      RTC::ConnectorProfile_var kept = m_target->get_connector_profile(m_connectorId.c_str());
      // The receiver still holds the connection only if it returns a profile with our id; any
      // other id means it let go.
      if (m_connectorId == kept->connector_id.in()) {
        reportKeptConnection("the receiver still has it");
      }
    } catch (const CORBA::SystemException& e) {
      // A receiver that no longer exists cannot keep a connection, so that case stays silent.
      if (!isDeadObject(e)) {
        reportKeptConnection(exceptionName(e));
      }
    }
  }
}

void Sender::reportKeptConnection(const std::string& why) {
  m_err << Program << ": could not remove the connection (" << why
        << "): the receiver may keep it until it finds this sender gone\n";
}

// Interrupted samples, those that are no value of the type and those that found the connection
// closed appear in no count, so the numbers can add up to less than the samples offered. Three
// accepted and a fourth in doubt give "sent 3, retried 0, refused 0, not confirmed 1".
std::string Sender::summary() const {
  return "sent " + std::to_string(m_counts.sent) + ", retried " + std::to_string(m_counts.retried) +
         ", refused " + std::to_string(m_counts.refused) +
         (m_counts.unconfirmed > 0 ? ", not confirmed " + std::to_string(m_counts.unconfirmed)
                                   : std::string());
}

}  // namespace tolvan::tools
