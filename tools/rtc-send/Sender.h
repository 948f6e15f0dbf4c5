// SPDX-License-Identifier: Apache-2.0
// rtc-send's publisher: one output port connected to the receiver, with retries.
#pragma once

#include "Pacing.h"
#include "SignalWatch.h"

#include "SampleOutPort.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace tolvan::tools {

/// How rtc-send connects and paces.
struct SendSettings {
  std::optional<std::string> endian;         ///< "little" or "big": dataport.serializer.cdr.endian
  std::optional<long> bufferLength;          ///< dataport.buffer.length
  std::optional<double> rate;                ///< samples per second; unpaced when absent
  std::chrono::milliseconds timeout{10000};  ///< how long one sample may meet BUFFER_FULL
};

/// Counts for the summary line.
struct SendCounts {
  long sent = 0;         ///< samples the receiver accepted
  long retried = 0;      ///< writes repeated after BUFFER_FULL
  long refused = 0;      ///< samples refused with another status, or still full at the timeout
  long unconfirmed = 0;  ///< puts that timed out or lost their reply: maybe delivered
};

/// Publishes samples of one type to one input port.
///
/// Each sample is written once per attempt with subscription type flush, so the receiver's
/// answer is known when write() returns. BUFFER_FULL is retried with the same sample (same
/// time stamp) after a wait growing from 1 ms to 50 ms, until the timeout; any other status
/// refuses the sample. A put whose call timed out or lost its reply is neither: the sample is
/// counted as not confirmed and sending stops. Messages go to err prefixed "rtc-send: ".
class Sender {
public:
  /// What became of one sample.
  enum class Outcome {
    Sent,     ///< accepted
    Refused,  ///< refused; the next sample may still be sent
    Stop,     ///< not sent, and nothing more can be: see stopReason()
  };

  /// Makes the output port "rtc-send.out" for samples of type; signals cut waits short; type
  /// and err must outlive it.
  Sender(const SampleType& type, SendSettings settings, SignalWatch& signals, std::ostream& err);
  /// Disconnects if still connected.
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  /// Activates the output port in poa (of orb) and connects it to the input port target (profile as
  /// read from it). Returns an exit status: 0 when connected; 2 when the port is not an input
  /// port of the type; 1 when the connection was refused or failed.
  int connect(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa, RTC::PortService_ptr target,
              const RTC::PortProfile& targetProfile);
  /// Sends one sample, waiting for --rate and retrying BUFFER_FULL; a time-stamped record gets
  /// the current time first unless keepStamp.
  Outcome send(SampleValue value, bool keepStamp = false);
  /// send() of the sample text stands for (see parseSampleText), with the current time; a text
  /// that is no sample of the type stops the sending.
  Outcome sendText(const std::string& text);
  /// Removes the connection (both sides), saying so on err when it cannot; safe to call more
  /// than once.
  void disconnect();

  /// The counts so far.
  const SendCounts& counts() const { return m_counts; }
  /// Why send() returned Stop; empty otherwise.
  const std::string& stopReason() const { return m_stopReason; }
  /// "sent N, retried N, refused N", then ", not confirmed N" when there are any.
  std::string summary() const;

private:
  void reportKeptConnection(const std::string& why);

  SampleOutPort m_port;
  SendSettings m_settings;
  SignalWatch& m_signals;
  std::ostream& m_err;
  SendCounts m_counts;
  std::string m_stopReason;
  long m_number = 0;  // samples offered so far, for messages
  bool m_connected = false;
  RTC::PortService_var m_target;  // the receiver's port, asked at the end whether it let go
  std::string m_connectorId;
  Pacing m_pacing;
};

}  // namespace tolvan::tools
