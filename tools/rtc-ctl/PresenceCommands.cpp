// SPDX-License-Identifier: Apache-2.0
// rtc-ctl exists and wait: whether a component is there, and waiting until it is in a state.
#include "Commands.h"

#include "ComponentState.h"
#include "ExitStatus.h"
#include "JsonWriter.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace tolvan::tools {

namespace {

// Answers two questions about a target for scripts: whether it exists, and when it reaches a
// wanted state. Both methods parse the target first, end with a usage error if that throws, and
// then map the Presence of a probe to an exit status. exists probes once, while wait repeats the
// probe until the state matches or a steady-clock deadline passes. A result goes to the output
// stream only with --json; otherwise the status is the answer.
constexpr const char* Program = "rtc-ctl";
// Bound, but the object does not answer: a dead entry a script may want to clear.
constexpr int ExitDeadEntry = 3;
// How often wait looks again: soon enough for a script, little load on the name server.
constexpr std::chrono::milliseconds WaitPollInterval{100};

// %g drops trailing zeros, so 1500 ms gives "1.5 s" and 30000 ms gives "30 s".
std::string seconds(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(duration.count()) / 1000.0);
  return text;
}

// For people: "<target> is <this>".
const char* presenceText(Presence presence) {
  switch (presence) {
    case Presence::Live: return "bound";
    case Presence::Dead: return "a dead entry";
    case Presence::NotBound: return "not bound";
    case Presence::Unreachable: return "on no name server that answers";
  }
  // The switch has no default, so a compiler can warn about an enumerator without a case; this
  // line serves a value outside the enumeration.
  return "?";
}

// For scripts reading --json.
const char* presenceKey(Presence presence) {
  switch (presence) {
    case Presence::Live: return "bound";
    case Presence::Dead: return "dead";
    case Presence::NotBound: return "not_bound";
    case Presence::Unreachable: return "unreachable";
  }
  return "?";
}

}  // namespace

int Commands::exists(const std::string& target) {
  TargetAddress address;
  try {
    address = parseTarget(target);
  } catch (const TargetError& e) {
    return fail(ExitUsage, e.what());
  }
  const ProbeResult found = m_resolver.probe(address);
  int status = ExitOk;
  switch (found.presence) {
    case Presence::Live: status = ExitOk; break;
    case Presence::NotBound: status = ExitFailed; break;
    case Presence::Dead: status = ExitDeadEntry; break;
    // Leaves before the JSON block below, because without a name server's answer there is no
    // presence to report; fail passes on the probe's detail instead.
    case Presence::Unreachable: return fail(ExitUsage, found.detail);
  }
  if (m_json) {
    JsonWriter json(m_out);
    json.beginObject();
    json.key("target").string(target);
    json.key("presence").string(presenceKey(found.presence));
    if (!found.detail.empty()) {
      json.key("detail").string(found.detail);
    }
    json.endObject();
  } else if (found.presence == Presence::Dead) {
    // Without --json only a dead entry gets a message here; bound and not bound are told apart by
    // the status alone.
    m_err << Program << ": " << target << " is bound but " << found.detail << " (a dead entry)\n";
  }
  return status;
}

int Commands::wait(const std::string& target, const std::string& state,
                   std::chrono::milliseconds timeout) {
  // Works on a lowercased copy, so "Active" is accepted, while state keeps the user's spelling for
  // the error message.
  std::string wanted = state;
  std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::vector<std::string> states{"bound", "active", "inactive", "error"};
  if (std::find(states.begin(), states.end(), wanted) == states.end()) {
    return fail(ExitUsage, "--state must be bound, active, inactive or error, not '" + state + "'");
  }
  TargetAddress address;
  try {
    address = parseTarget(target);
  } catch (const TargetError& e) {
    return fail(ExitUsage, e.what());
  }
  // Set before the first probe, so time spent in probes counts against the timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ProbeResult found;
  std::string current;
  for (;;) {
    found = m_resolver.probe(address);
    current.clear();
    if (found.presence == Presence::Live) {
      // For "bound" a live probe is enough, so the component is not asked for its state; any other
      // wanted state costs a further read each round.
      current = wanted == "bound" ? "bound" : readComponentState(found.component).name;
      std::transform(current.begin(), current.end(), current.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (current == wanted) {
        break;
      }
    }
    // Tested after the probe, so a timeout of 0 still looks once. A live component in another
    // state ends with ExitFailed and everything else with ExitUsage, which lets a script tell the
    // two apart.
    if (std::chrono::steady_clock::now() >= deadline) {
      if (found.presence == Presence::Live) {
        return fail(ExitFailed, target + " is " + current + ", not " + wanted + ", after " +
                                    seconds(timeout));
      }
      return fail(ExitUsage, target + " is " + presenceText(found.presence) + " after " +
                                 seconds(timeout) +
                                 (found.detail.empty() ? "" : " (" + found.detail + ")"));
    }
    // Sleeps for the shorter of the poll interval and the time left: with 30 ms to go it sleeps 30
    // ms, not 100, and then probes one last time.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(WaitPollInterval,
                                                      deadline - std::chrono::steady_clock::now()));
  }
  if (m_json) {
    JsonWriter json(m_out);
    json.beginObject();
    json.key("target").string(target);
    json.key("state").string(wanted);
    json.endObject();
  }
  return ExitOk;
}

}  // namespace tolvan::tools
