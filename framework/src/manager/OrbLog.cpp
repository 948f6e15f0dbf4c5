// SPDX-License-Identifier: Apache-2.0
// omniORB's log function: its messages become runtime log lines.
#include "manager/OrbLog.h"

#include "util/Logger.h"

#include <omniORB4/CORBA.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <string_view>

namespace RTC {
namespace detail {
namespace {

constexpr std::string_view OrbPrefix = "omniORB: ";
// Enough for any start-up failure; a flood must not grow it without bound.
constexpr std::size_t MaxCapturedLines = 64;

std::atomic<bool> g_capturing{false};
std::mutex g_captureMutex;  // guards g_captured: ORB threads log while the constructor reads
std::vector<std::string> g_captured;

void logOrbMessage(const char* text) {
  if (text == nullptr) {
    return;
  }
  std::string_view rest(text);
  // One call may carry several lines (dumps at high trace levels); each becomes a log line.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.substr(0, OrbPrefix.size()) == OrbPrefix) {
      line.remove_prefix(OrbPrefix.size());
    }
    if (line.empty()) {
      continue;
    }
    const std::string message(line);
    Logger& logger = Logger::instance();
    if (logger.enabled(LogLevel::Warn)) {
      logger.write(LogLevel::Warn, "orb", message, orbMessageKind(message));
    }
    if (g_capturing.load()) {
      std::lock_guard<std::mutex> lock(g_captureMutex);
      if (g_captured.size() < MaxCapturedLines) {
        g_captured.push_back(message);
      }
    }
  }
}

}  // namespace

void routeOrbLogToRuntimeLog() {
  omniORB::setLogFunction(logOrbMessage);
}

std::string orbMessageKind(const std::string& message) {
  std::string kind;
  kind.reserve(message.size());
  for (const char c : message) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
      kind.push_back(c);
    } else if (kind.empty() || kind.back() != '#') {
      kind.push_back('#');
    }
  }
  return kind;
}

OrbLogCapture::OrbLogCapture() {
  std::lock_guard<std::mutex> lock(g_captureMutex);
  g_captured.clear();
  g_capturing.store(true);
}

OrbLogCapture::~OrbLogCapture() {
  g_capturing.store(false);
  std::lock_guard<std::mutex> lock(g_captureMutex);
  g_captured.clear();
}

std::vector<std::string> OrbLogCapture::lines() const {
  std::lock_guard<std::mutex> lock(g_captureMutex);
  return g_captured;
}

}  // namespace detail
}  // namespace RTC
