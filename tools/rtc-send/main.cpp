// SPDX-License-Identifier: Apache-2.0
// rtc-send: publishes text as RTC::TimedString samples to a component's input port.
#include "CommandLine.h"
#include "ComponentState.h"
#include "ExitStatus.h"
#include "InputLines.h"
#include "ReturnCodeNames.h"
#include "Sender.h"
#include "SignalWatch.h"
#include "Target.h"
#include "ToolRuntime.h"

#include <coil/timeutil.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

using namespace tolvan::tools;

namespace {

// Turns the command line into a checked plan, then starts the runtime, finds the target port,
// connects a Sender and feeds it texts from the arguments or lines from standard input.
// Termination signals are blocked before the runtime is created, and the same SignalWatch serves
// the input wait, the Sender's waits and the checks between samples. After connecting, all ways
// out of the sending loops meet at one disconnect, followed by the messages, the summary and an
// exit status derived from the Sender's counts and from what was left unsent.
constexpr const char* Program = "rtc-send";
constexpr const char* DefaultPort = "message";
constexpr double DefaultTimeoutSeconds = 10.0;
// A put whose reply timed out or was lost: delivered or not, nobody can tell.
constexpr int ExitUnconfirmed = 3;
// A receiver that hangs in put() must not keep rtc-send (and its interrupt) waiting forever.
constexpr std::chrono::milliseconds ShortestCallTimeLimit{10000};
// The ORB's call time-out is a 32-bit count of milliseconds, and it must cover the longest wait.
constexpr std::chrono::milliseconds LongestTimeout{std::numeric_limits<std::uint32_t>::max()};
constexpr std::chrono::milliseconds SignalCheckInterval{10};

const char* const Description =
    "Connects an output port of type RTC::TimedString to the input port of the component\n"
    "named by TARGET and sends each TEXT as one sample, or each line of standard input when\n"
    "no TEXT is given, with the current time. TARGET is a naming path such as\n"
    "myhost.host_cxt/Tolvan0.rtc, optionally with HOST:PORT/ in front for the name server,\n"
    "or an object reference (IOR:..., corbaloc:..., corbaname:...). Put '--' before texts\n"
    "that start with '-'.\n"
    "\n"
    "A sample the receiver answers with BUFFER_FULL is sent again after a short wait, until\n"
    "--timeout; at the end one line on standard error says how many samples were sent, how\n"
    "many writes were retried and how many samples were refused. The connection is removed\n"
    "when done, and also on SIGINT or SIGTERM. A target that is not active keeps the\n"
    "samples without printing them until it is activated (--activate); rtc-send says so.\n"
    "A line of standard input holding a NUL byte cannot be sent as a TimedString: sending\n"
    "stops there.\n";

// Has to agree with the tests at the end of run() and with the statuses of its early returns.
const char* const ExitStatusText =
    "Exit status: 0 every sample was accepted (an interrupt while waiting for input with\n"
    "nothing unsent also ends in 0); 1 a sample was refused, timed out in BUFFER_FULL or not\n"
    "sent (a line with a NUL byte), or the connection or activation was refused; 2 usage\n"
    "error, or a name server, target or port that cannot be found or used; 3 a sample was not\n"
    "confirmed: its call timed out or its reply was lost, so it may have been delivered, and\n"
    "nothing after it was sent.\n";

// Accepts the text only if all of it is a number in range: "12x" leaves end at the x and fails.
// Empty text is refused first, because strtol would leave end at the terminator and it would pass
// as 0. errno is cleared because strtol sets it on overflow but does not reset it. value may be
// overwritten even when the result is false.
bool parseLong(const std::string& text, long& value) {
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

bool parseDouble(const std::string& text, double& value) {
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // strtod accepts "inf" and "nan" without setting errno, so they have to be refused separately.
  return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Reads the tool options into settings; an empty string when they are fine, else the message.
std::string readSettings(const CommandLine& commandLine, SendSettings& settings) {
  // An option that is not given leaves its setting empty, and Sender::connect() then adds no
  // property for it.
  if (auto endian = commandLine.value("endian")) {
    if (*endian != "little" && *endian != "big") {
      return "--endian must be little or big, not '" + *endian + "'";
    }
    settings.endian = *endian;
  }
  if (auto length = commandLine.value("buffer-length")) {
    long value = 0;
    if (!parseLong(*length, value) || value < 1) {
      return "--buffer-length must be a whole number of at least 1, not '" + *length + "'";
    }
    settings.bufferLength = value;
  }
  if (auto rate = commandLine.value("rate")) {
    double value = 0;
    // Sender::send() divides by the rate, so zero must not get through.
    if (!parseDouble(*rate, value) || value <= 0) {
      return "--rate must be a number of samples per second above 0, not '" + *rate + "'";
    }
    settings.rate = value;
  }
  // Stays in force when --timeout is absent.
  double timeout = DefaultTimeoutSeconds;
  if (auto text = commandLine.value("timeout")) {
    // Rounded down to whole seconds for the message only: 4294967295 ms is shown as 4294967 s,
    // while the check below uses the exact milliseconds.
    const auto longest = std::chrono::duration_cast<std::chrono::seconds>(LongestTimeout);
    if (!parseDouble(*text, timeout) || timeout < 0 ||
        timeout * 1000.0 > static_cast<double>(LongestTimeout.count())) {
      return "--timeout must be a number of seconds from 0 to " + std::to_string(longest.count()) +
             " (about 49 days), not '" + *text + "'";
    }
  }
  settings.timeout = coil::saturatedMilliseconds(timeout, LongestTimeout);
  return {};
}

// A target that is not active stores what arrives and prints nothing: say so once.
void warnUnlessActive(RTC::RTObject_ptr component, const std::string& target) {
  try {
    RTC::ExecutionContext_var context = ownedContext(component);
    // A component without an owned context has no state to ask for, so no warning is given.
    if (CORBA::is_nil(context) || context->get_component_state(component) == RTC::ACTIVE_STATE) {
      return;
    }
  } catch (const CORBA::Exception&) {
    return;  // the state cannot be read; the sending itself will tell what is wrong
  }
  std::cerr << Program << ": " << target << " is not active in its execution context: the "
            << "samples wait there and are printed once it is activated (--activate)\n";
}

// Activates the component in its first owned context unless it is active already.
int activate(RTC::RTObject_ptr component, const std::string& target) {
  // CORBA exceptions are not caught here; they reach the handler in run(), which reports them and
  // returns ExitFailed.
  RTC::ExecutionContext_var context = ownedContext(component);
  if (CORBA::is_nil(context)) {
    std::cerr << Program << ": cannot activate " << target << ": it owns no execution context\n";
    return ExitFailed;
  }
  // activate_component() is meant for an inactive component, so one that is already active counts
  // as success without a call.
  if (context->get_component_state(component) == RTC::ACTIVE_STATE) {
    return ExitOk;
  }
  const RTC::ReturnCode_t code = context->activate_component(component);
  if (code != RTC::RTC_OK) {
    std::cerr << Program << ": activating " << target << " refused: " << returnCodeName(code)
              << '\n';
    return ExitFailed;
  }
  return ExitOk;
}

// Filled in by main() once the options have been checked, and only read by run(). fromStdin is
// true exactly when texts is empty.
struct Plan {
  TargetAddress target;
  std::string port;
  bool activate = false;
  SendSettings settings;
  std::vector<std::string> texts;
  bool fromStdin = false;
};

// Returns early, before a Sender exists, if the target cannot be found, used or activated. A
// TargetError counts as a usage error, a CORBA exception as a failure.
int run(const ToolRuntime& runtime, const Plan& plan, SignalWatch& signals) {
  TargetResolver resolver(runtime.orb(), runtime.nameServers());
  RTC::RTObject_var component;
  FoundPort port;
  try {
    component = resolver.resolve(plan.target);
    port = findPort(component, plan.port, plan.target.describe());
    // Activation comes before the connection is made, so a refusal leaves no connection to remove.
    // The warning is needed only when activation was not requested.
    if (plan.activate) {
      const int status = activate(component, plan.target.describe());
      if (status != ExitOk) {
        return status;
      }
    } else {
      warnUnlessActive(component, plan.target.describe());
    }
  } catch (const TargetError& e) {
    std::cerr << Program << ": " << e.what() << '\n';
    return ExitUsage;
  } catch (const CORBA::Exception& e) {
    std::cerr << Program << ": " << plan.target.describe() << " failed (" << exceptionName(e)
              << ")\n";
    return ExitFailed;
  }

  Sender sender(plan.settings, signals, std::cerr);
  const int connected = sender.connect(runtime.orb(), runtime.poa(), port.port, port.profile.in());
  if (connected != ExitOk) {
    return connected;
  }

  bool stopped = false;  // send() said nothing more can be sent
  bool unsent = false;   // a sample that was given did not go out
  long nulLine = 0;      // the line holding a NUL byte, which stopped the sending
  std::string readError;
  if (!plan.fromStdin) {
    for (const auto& text : plan.texts) {
      // Checked before each text, so the one at hand has not gone out and counts as unsent.
      if (signals.interrupted()) {
        unsent = true;
        break;
      }
      // Only Stop ends the loop. After Refused the next text is still tried, and the refusal shows
      // up in the counts and the exit status.
      if (sender.send(text) == Sender::Outcome::Stop) {
        stopped = unsent = true;
        break;
      }
    }
  } else {
    if (::isatty(STDIN_FILENO) == 1) {
      std::cerr << Program << ": reading lines from the terminal until end of input (Ctrl-D)\n";
    }
    // The signal descriptor lets next() return Stopped while it waits for input. It does not
    // consume the signal; interrupted() does that.
    InputLines input(STDIN_FILENO, signals.fd());
    std::string line;
    long lineNumber = 0;
    // Looking for a signal costs a system call; between reads of the input (whose wait
    // watches for signals itself) a look every few milliseconds is soon enough.
    auto nextSignalCheck = std::chrono::steady_clock::now();
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= nextSignalCheck) {
        nextSignalCheck = now + SignalCheckInterval;
        if (signals.interrupted()) {
          // Whole lines that are buffered but not yet returned count here too. After "a\nb\n" is
          // read in one chunk and only "a" is sent, an interrupt leaves "b" behind and unsent is
          // true; with an empty buffer it stays false.
          unsent = input.hasPartialLine();
          break;
        }
      }
      const InputLines::Result result = input.next(line);
      if (result == InputLines::Result::Stopped) {
        // Makes the check due on the very next pass. Otherwise next() could keep returning
        // Stopped, and the loop would spin until the interval had passed.
        nextSignalCheck = now;
        continue;
      }
      if (result == InputLines::Result::End) {
        // Empty at an ordinary end of input. Text read before an error has already been returned
        // as lines by then, including an unfinished last one.
        readError = input.error();
        break;
      }
      if (result != InputLines::Result::Line) {
        continue;
      }
      // Counts from 1 and includes empty lines, which are sent as empty samples.
      ++lineNumber;
      // The sample is filled from a C string, so "a", NUL, "b" would arrive as just "a".
      if (line.find('\0') != std::string::npos) {
        nulLine = lineNumber;
        unsent = true;
        break;
      }
      if (sender.send(line) == Sender::Outcome::Stop) {
        stopped = unsent = true;
        break;
      }
    }
  }
  // Done before the messages below, so that any trouble with removing the connection is printed
  // ahead of the summary, which stays last. The Sender's destructor then finds nothing to do.
  sender.disconnect();

  // Tested first because an interrupt during send() also sets stopped; this way it is reported
  // once, with the signal's name. Only a signal already taken by a check or a wait is known here.
  if (signals.signalNumber() != 0) {
    std::cerr << Program << ": interrupted by "
              << (signals.signalNumber() == SIGINT ? "SIGINT" : "SIGTERM")
              << (unsent ? ", not everything was sent" : "") << '\n';
  } else if (stopped) {
    std::cerr << Program << ": stopped: " << sender.stopReason() << '\n';
  } else if (nulLine > 0) {
    std::cerr << Program << ": stopped: line " << nulLine
              << " holds a NUL byte, which a TimedString cannot carry; it was not sent"
              << (nulLine > 1 ? " (the lines before it were)" : "") << '\n';
  }
  if (!readError.empty()) {
    std::cerr << Program << ": reading standard input failed: " << readError << '\n';
  }
  std::cerr << Program << ": " << sender.summary() << '\n';
  const SendCounts& counts = sender.counts();
  // A refused sample or a read error outranks an unconfirmed one. Three accepted samples and then
  // a lost reply give refused 0, unconfirmed 1 and unsent true, so this test fails and the status
  // is 3; with an earlier refusal it is 1. A connection closed by the receiver has unsent true and
  // unconfirmed 0, which also gives 1.
  if (counts.refused > 0 || !readError.empty() || (unsent && counts.unconfirmed == 0)) {
    return ExitFailed;
  }
  return counts.unconfirmed > 0 ? ExitUnconfirmed : ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe must end in a write error, not in a silent death before disconnecting.
  std::signal(SIGPIPE, SIG_IGN);

  CommandLine commandLine(Program, {"[options] TARGET [TEXT...]"}, Description);
  commandLine.setExitStatusText(ExitStatusText);
  commandLine.addOption({"port", "NAME", "input port of the target (default: message)", false});
  commandLine.addOption(
      {"activate", "", "activate the target in its owned execution context first", false});
  commandLine.addOption({"endian", "little|big", "byte order of the samples on the wire", false});
  commandLine.addOption({"buffer-length", "N", "buffer length of the connection", false});
  commandLine.addOption(
      {"rate", "N", "samples per second (default: as fast as the receiver accepts)", false});
  commandLine.addOption(
      {"timeout", "SECONDS", "how long one sample may meet a full buffer (default: 10)", false});
  // A value here means that the run is already over and holds its exit status.
  if (const std::optional<int> status = commandLine.parseOrExit(argc, argv)) {
    return *status;
  }

  Plan plan;
  const std::vector<std::string>& args = commandLine.positionals();
  if (args.empty()) {
    return commandLine.usageError("no TARGET given");
  }
  const std::string problem = readSettings(commandLine, plan.settings);
  if (!problem.empty()) {
    return commandLine.usageError(problem);
  }
  // The default applies only when --port is absent; an explicit empty name gets through to the
  // check below.
  plan.port = commandLine.value("port").value_or(DefaultPort);
  if (plan.port.empty()) {
    return commandLine.usageError("--port needs a port name");
  }
  // "--port TARGET TEXT" with the port name left out takes the target as the port.
  if (plan.port.find_first_of("/:") != std::string::npos) {
    return commandLine.usageError("--port '" + plan.port +
                                  "' looks like a TARGET; --port needs a port name");
  }
  try {
    plan.target = parseTarget(args[0]);
  } catch (const TargetError& e) {
    return commandLine.usageError(e.what());
  }
  plan.activate = commandLine.has("activate");
  // What follows TARGET is sent as samples. An empty argument still counts as a text, so it keeps
  // standard input from being read.
  plan.texts.assign(args.begin() + 1, args.end());
  plan.fromStdin = plan.texts.empty();

  int status = ExitFailed;
  try {
    // Has to precede ToolRuntime, whose threads inherit the mask. A signal that arrives during
    // startup stays pending and is found at the first check. signals is declared before runtime
    // and so is destroyed after it.
    SignalWatch::blockTerminationSignals();
    SignalWatch signals;
    ToolRuntime runtime(commandLine);
    if (!runtime.ok()) {
      std::cerr << Program << ": the runtime could not be started\n";
      return ExitFailed;
    }
    // A --timeout of 2 s still gives calls 10 s, while one of 60 s raises the limit to 60 s.
    runtime.limitCallTime(std::max(plan.settings.timeout, ShortestCallTimeLimit));
    status = run(runtime, plan, signals);
  } catch (const std::system_error& e) {
    // Reached when the signals cannot be blocked or the signalfd cannot be opened.
    std::cerr << Program << ": " << e.what() << '\n';
    return ExitFailed;
  }
  return status;
}
