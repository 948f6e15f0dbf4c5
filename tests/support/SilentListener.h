// SPDX-License-Identifier: Apache-2.0
// A TCP listener on 127.0.0.1 that takes connections and requests and never answers one.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvan::test {

/// A peer that never answers: it accepts every connection and reads whatever arrives, and never
/// writes a byte. An object reference of any interface made by reference() leads a caller's
/// request to it, so a call waits for exactly as long as the caller's bound allows.
class SilentListener {
public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return m_port; }
  /// A corbaloc URL of an object served (never) here; key names it.
  std::string reference(const std::string& key = "Silent") const;
  /// The octets received so far over every connection: grows with each request sent here.
  long bytesReceived() const { return m_received.load(); }

private:
  void run();

  int m_listener = -1;
  int m_wake[2] = {-1, -1};  // a pipe that ends run()
  int m_port = 0;
  std::atomic<long> m_received{0};
  std::thread m_thread;
};

}  // namespace tolvan::test
