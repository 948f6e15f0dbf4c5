// SPDX-License-Identifier: Apache-2.0
// rtc-send: publishes text as RTC::TimedString samples to a component's input port.
#include "CommandLine.h"
#include "ComponentHost.h"
#include "ComponentState.h"
#include "ExitStatus.h"
#include "InputLines.h"
#include "PublishedAddresses.h"
#include "NameValues.h"
#include "ReturnCodeNames.h"
#include "SampleJson.h"
#include "SampleText.h"
#include "SampleTypes.h"
#include "Pacing.h"
#include "Sender.h"
#include "ServedPublisher.h"
#include "SignalWatch.h"
#include "Target.h"
#include "TextSource.h"
#include "ToolRuntime.h"

#include <coil/timeutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

using namespace tolvan::tools;

namespace {

constexpr const char* Program = "rtc-send";
constexpr const char* DefaultPort = "message";
constexpr const char* DefaultType = "TimedString";
constexpr double DefaultTimeoutSeconds = 10.0;
// A put whose reply timed out or was lost: delivered or not, nobody can tell.
constexpr int ExitUnconfirmed = 3;
// A receiver that hangs in put() must not keep rtc-send (and its interrupt) waiting forever.
constexpr std::chrono::milliseconds ShortestCallTimeLimit{10000};
// The ORB's call time-out is a 32-bit count of milliseconds, and it must cover the longest wait.
constexpr std::chrono::milliseconds LongestTimeout{std::numeric_limits<std::uint32_t>::max()};
constexpr std::chrono::milliseconds SignalCheckInterval{10};

const char* const Description =
    "Connects an output port of type RTC::TimedString (or --type) to the input port of the\n"
    "component named by TARGET and sends each TEXT as one sample (--count N times over), or\n"
    "each line of --file F or else of standard input when no TEXT is given, with the current\n"
    "time. A CR before a line end is not sent (--keep-cr sends it). For another type a TEXT or\n"
    "line is its data: a number, true or false, a text, a comma or JSON list for a sequence\n"
    "(Time and other records without tm: a JSON object). With --json each line is a record\n"
    "as rtc-echo --json writes it, of the port's type (or --type's): another type stops the\n"
    "sending at its line; its tm is replaced by the current time unless --keep-stamps.\n"
    "TARGET is a naming path such as myhost.host_cxt/Tolvan0.rtc, optionally with\n"
    "HOST:PORT/ in front for the name server, or an object reference (IOR:..., corbaloc:...,\n"
    "corbaname:...). Put '--' before texts that start with '-'. A TEXT is sent as it is,\n"
    "even when it names a file: --file F sends a file's lines.\n"
    "\n"
    "A sample the receiver answers with BUFFER_FULL is sent again after a short wait, until\n"
    "--timeout; at the end one line on standard error says how many samples were sent, how\n"
    "many writes were retried and how many samples were refused, and when it stopped early,\n"
    "how many were not sent (of a pipe's lines, only those read are known). --wait gives a\n"
    "target that is not there yet time to appear. The connection is removed when done, and\n"
    "also on SIGINT or SIGTERM. A target that is not active keeps the samples without\n"
    "printing them until it is activated (--activate); rtc-send says so. A line holding a\n"
    "NUL byte cannot be sent as a TimedString: sending stops there.\n"
    "\n"
    "With --serve NAME there is no TARGET: rtc-send registers a component NAME of its own,\n"
    "bound under naming.formats with the name servers of --nameserver (or TOLVAN_NAMESERVER)\n"
    "as any component is, with one output port, out, of the type, and writes each TEXT or\n"
    "line to every connection others make to it (rtc-ctl connect HOST.host_cxt/NAME.rtc:out\n"
    "...), until the input ends, a signal, or the component's exit(). A sample written while\n"
    "nobody is connected goes nowhere (on a terminal rtc-send says so once); the summary says\n"
    "how many were written, how many to nobody, and how many puts the receivers refused.\n";

const char* const ExitStatusText =
    "Exit status: 0 every sample was accepted (an interrupt while waiting for input with\n"
    "nothing unsent also ends in 0); 1 a sample was refused, timed out in BUFFER_FULL or not\n"
    "sent (a line with a NUL byte), or the connection or activation was refused; 2 usage\n"
    "error, or a name server, target or port that cannot be found or used (with --wait: that\n"
    "did not appear in time); 3 a sample was not confirmed: its call timed out or its reply\n"
    "was lost, so it may have been delivered, and nothing after it was sent.\n";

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

struct Plan {
  TargetAddress target;
  std::string port;
  bool activate = false;
  SendSettings settings;
  std::vector<std::string> texts;
  long count = 1;                 // --count: how many times the texts are sent
  std::optional<std::string> file;  // --file; absent (or "-") reads standard input
  InputLines::Cr cr = InputLines::Cr::Strip;
  std::optional<std::chrono::milliseconds> wait;  // --wait
  std::optional<std::string> serve;               // --serve: the component's instance name
  const SampleType* type = nullptr;               // --type; null: see sampleType()
  bool json = false;                              // --json: each line is a record
  bool keepStamps = false;                        // --keep-stamps
};

// Turns each text or line into a sample of the port's type.
class SampleReader {
public:
  SampleReader(const SampleType& type, const Plan& plan)
      : m_type(type), m_json(plan.json), m_keepStamps(plan.keepStamps) {}

  /// The sample text stands for; keepStamp says whether its tm is to go as given. Throws
  /// SampleError.
  SampleValue read(const std::string& text, bool& keepStamp) const {
    if (!m_json) {
      keepStamp = false;
      return parseSampleText(m_type.shape, text);
    }
    SampleRecord record = parseSampleRecord(text);
    if (record.type == nullptr || record.type->id != m_type.id) {
      throw SampleError("a record of " +
                        (record.type != nullptr ? record.type->id : std::string("no known type")) +
                        ", and the port takes " + m_type.id);
    }
    keepStamp = m_keepStamps && record.hasStamp;
    return std::move(record.value);
  }

private:
  const SampleType& m_type;
  const bool m_json;
  const bool m_keepStamps;
};

// How a text that is no sample of the type is named: by its line, or as the nth TEXT.
std::string notASample(const Plan& plan, const TextSource& source, const SampleType& type,
                       const SampleError& error) {
  const std::string which = (plan.texts.empty() ? "line " : "TEXT ") +
                            std::to_string(source.number());
  return which + " is no " + type.shortName + " (" + error.what() + "); it was not sent" +
         (source.number() > 1 ? std::string(" (those before it were)") : std::string());
}

constexpr std::chrono::milliseconds WaitRetryInterval{200};
// How long --serve waits at the end for its receivers to take what it queued for them.
constexpr std::chrono::milliseconds ServeDrainTime{5000};

// A target that is not there yet, or whose port or context is missing: worth another look
// while --wait lasts. Returns an exit status; component and port are set on ExitOk.
int findTarget(TargetResolver& resolver, const Plan& plan, RTC::RTObject_var& component,
               FoundPort& port, std::string& problem) {
  try {
    component = resolver.resolve(plan.target);
    port = findPort(component, plan.port, plan.target.describe());
  } catch (const TargetError& e) {
    problem = e.what();
    return ExitUsage;
  } catch (const CORBA::Exception& e) {
    problem = plan.target.describe() + " failed (" + exceptionName(e) + ")";
    return ExitFailed;
  }
  return ExitOk;
}

// Resolves the target and its port, and activates it when asked; with --wait, tries again
// until it works or the wait is over. Messages go to standard error.
int prepareTarget(const ToolRuntime& runtime, const Plan& plan, SignalWatch& signals,
                  RTC::RTObject_var& component, FoundPort& port) {
  TargetResolver resolver(runtime.orb(), runtime.nameServers());
  const auto deadline = std::chrono::steady_clock::now() + plan.wait.value_or(
                                                               std::chrono::milliseconds::zero());
  for (;;) {
    std::string problem;
    int status = findTarget(resolver, plan, component, port, problem);
    const bool found = status == ExitOk;
    if (found) {
      // Said before anything is sent: a target on another host cannot call back a sender
      // that publishes loopback addresses only.
      const std::string warning = callbackWarning(
          runtime.config().getProperty("corba.endpoints"),
          publishedAddresses(runtime.orb(), component.in()));
      if (!warning.empty()) {
        std::cerr << Program << ": warning: " << warning << '\n';
      }
      try {
        if (plan.activate) {
          status = activate(component, plan.target.describe());
        } else {
          warnUnlessActive(component, plan.target.describe());
        }
      } catch (const CORBA::Exception& e) {
        problem = plan.target.describe() + " failed (" + exceptionName(e) + ")";
        status = ExitFailed;
      }
      if (status == ExitOk) {
        return ExitOk;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (!plan.wait || now >= deadline) {
      if (!problem.empty()) {
        std::cerr << Program << ": " << problem << '\n';
      }
      if (plan.wait) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", plan.wait->count() / 1000.0);
        std::cerr << Program << ": " << plan.target.describe()
                  << (found ? " was not ready" : " did not appear") << " within " << seconds
                  << " s (--wait)\n";
      }
      // A target still missing or unreachable after the wait never appeared.
      return plan.wait && !found ? ExitUsage : status;
    }
    if (signals.waitUntil(std::min(now + WaitRetryInterval, deadline))) {
      std::cerr << Program << ": interrupted by "
                << (signals.signalNumber() == SIGINT ? "SIGINT" : "SIGTERM") << " while waiting for "
                << plan.target.describe() << ", nothing was sent\n";
      return ExitFailed;
    }
  }
}

// What was never sent when the sending stopped early, for the summary: ", not sent N", or
// empty. offered: texts handed to the receiver, whatever came of them.
std::string notSentPart(TextSource& source, long offered, bool stoppedEarly) {
  if (!stoppedEarly) {
    return {};
  }
  // Every text taken was offered, except the last one when it was not sent at all.
  long notSent = std::max(0L, source.number() - offered);
  const std::optional<long> untaken = source.untaken();
  if (untaken) {
    notSent += *untaken;
  }
  if (untaken && notSent == 0) {
    return {};
  }
  return ", not sent " + std::to_string(notSent) +
         (untaken ? "" : " and what was left unread of the input");
}

// The texts to send, as the plan says; otherStopFd also ends a wait for input. Null after
// saying why it cannot be read.
std::unique_ptr<TextSource> openSource(const Plan& plan, SignalWatch& signals, int otherStopFd) {
  if (!plan.texts.empty()) {
    return std::make_unique<TextSource>(plan.texts, plan.count);
  }
  if (plan.file && *plan.file != "-") {
    const int fd = ::open(plan.file->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::cerr << Program << ": cannot read " << *plan.file << ": " << std::strerror(errno)
                << '\n';
      return nullptr;
    }
    return std::make_unique<TextSource>(fd, true, plan.cr, signals.fd(), otherStopFd);
  }
  if (::isatty(STDIN_FILENO) == 1) {
    std::cerr << Program << ": reading lines from the terminal until end of input (Ctrl-D)\n";
  }
  return std::make_unique<TextSource>(STDIN_FILENO, false, plan.cr, signals.fd(), otherStopFd);
}

// A text holding a NUL byte is said to be one a TimedString cannot carry; in other types and in
// records the value's own reading finds what is wrong with it.
bool nulStops(const Plan& plan, const SampleType& type) {
  return !plan.json && type.shortName == DefaultType;
}

// How the sending loop ended.
struct LoopEnd {
  bool stopped = false;  // deliver said nothing more can be sent, or the receiver is gone
  bool unsent = false;   // a text that was given did not go out
  long nulLine = 0;      // the text holding a NUL byte, which stopped the sending
  std::string readError;
};

// Hands each text to deliver (false: stop) until the source ends, a signal arrives, or gone()
// says the other end has gone.
template <class Deliver, class Gone>
LoopEnd sendTexts(TextSource& source, SignalWatch& signals, bool fromArguments, bool nulStops,
                  Deliver deliver, Gone gone) {
  LoopEnd end;
  // Looking for a signal costs a system call; between reads of the input (whose wait watches
  // for signals itself) a look every few milliseconds is soon enough.
  auto nextSignalCheck = std::chrono::steady_clock::now();
  std::string text;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextSignalCheck) {
      nextSignalCheck = now + SignalCheckInterval;
      const bool interrupted = signals.interrupted();
      if (interrupted || gone()) {
        // Waiting for input that has not come is no text left unsent.
        end.unsent = fromArguments || source.hasPartialLine();
        end.stopped = !interrupted;
        break;
      }
    }
    const TextSource::Result result = source.next(text);
    if (result == TextSource::Result::Stopped) {
      nextSignalCheck = now;
      continue;
    }
    if (result == TextSource::Result::End) {
      break;
    }
    if (nulStops && text.find('\0') != std::string::npos) {
      end.nulLine = source.number();
      end.unsent = true;
      break;
    }
    if (!deliver(text)) {
      end.stopped = end.unsent = true;
      break;
    }
  }
  end.readError = source.error();
  return end;
}

// The lines after the loop that say why it ended, if it did not end as it should.
void reportLoopEnd(const Plan& plan, const SignalWatch& signals, const LoopEnd& end,
                   const std::string& stopReason) {
  if (signals.signalNumber() != 0) {
    std::cerr << Program << ": interrupted by "
              << (signals.signalNumber() == SIGINT ? "SIGINT" : "SIGTERM")
              << (end.unsent ? ", not everything was sent" : "") << '\n';
  } else if (end.stopped) {
    std::cerr << Program << ": stopped: " << stopReason << '\n';
  } else if (end.nulLine > 0) {
    std::cerr << Program << ": stopped: line " << end.nulLine
              << " holds a NUL byte, which a TimedString cannot carry; it was not sent"
              << (end.nulLine > 1 ? " (the lines before it were)" : "") << '\n';
  }
  if (!end.readError.empty()) {
    std::cerr << Program << ": reading "
              << (plan.file && *plan.file != "-" ? *plan.file : std::string("standard input"))
              << " failed: " << end.readError << '\n';
  }
}

int run(const ToolRuntime& runtime, const Plan& plan, SignalWatch& signals) {
  RTC::RTObject_var component;
  FoundPort port;
  const int prepared = prepareTarget(runtime, plan, signals, component, port);
  if (prepared != ExitOk) {
    return prepared;
  }

  // Records carry their type: without --type, they are taken to be of the port's own.
  const SampleType* type = plan.type;
  if (type == nullptr && plan.json) {
    const std::string theirs =
        findString(port.profile->properties, "dataport.data_type").value_or("");
    type = findSampleType(theirs);
    if (type == nullptr) {
      std::cerr << Program << ": " << plan.target.describe() << " port " << plan.port
                << " takes " << (theirs.empty() ? std::string("no data type it names") : theirs)
                << ", which rtc-send does not know (--type)\n";
      return ExitUsage;
    }
  }
  if (type == nullptr) {
    type = findSampleType(DefaultType);
  }
  Sender sender(*type, plan.settings, signals, std::cerr);
  const int connected = sender.connect(runtime.orb(), runtime.poa(), port.port, port.profile.in());
  if (connected != ExitOk) {
    return connected;
  }
  const std::unique_ptr<TextSource> source = openSource(plan, signals, -1);
  if (!source) {
    return ExitUsage;
  }
  const SampleReader reader(*type, plan);
  std::string notSample;
  const LoopEnd end = sendTexts(
      *source, signals, !plan.texts.empty(), nulStops(plan, *type),
      [&](const std::string& text) {
        bool keepStamp = false;
        SampleValue value;
        try {
          value = reader.read(text, keepStamp);
        } catch (const SampleError& e) {
          notSample = notASample(plan, *source, *type, e);
          return false;
        }
        return sender.send(std::move(value), keepStamp) != Sender::Outcome::Stop;
      },
      [] { return false; });
  sender.disconnect();

  reportLoopEnd(plan, signals, end, notSample.empty() ? sender.stopReason() : notSample);
  const SendCounts& counts = sender.counts();
  std::cerr << Program << ": " << sender.summary()
            << notSentPart(*source, counts.sent + counts.refused + counts.unconfirmed, end.unsent)
            << '\n';
  if (counts.refused > 0 || !end.readError.empty() || (end.unsent && counts.unconfirmed == 0)) {
    return ExitFailed;
  }
  return counts.unconfirmed > 0 ? ExitUnconfirmed : ExitOk;
}

// --serve: a component of our own whose port others connect to; each text goes to whoever is
// connected at the time.
int serve(RTC::Manager& manager, const Plan& plan, SignalWatch& signals) {
  const SampleType& type = plan.type != nullptr ? *plan.type : *findSampleType(DefaultType);
  const auto served = std::make_shared<ServedPort>();
  if (createServedPublisher(manager, *plan.serve, type, served) == nullptr) {
    std::cerr << Program << ": the component " << *plan.serve << " could not be created\n";
    return ExitFailed;
  }
  const std::unique_ptr<TextSource> source = openSource(plan, signals, served->closedFd());
  if (!source) {
    return ExitUsage;
  }
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  Pacing pacing(plan.settings.rate);
  long written = 0;
  long toNobody = 0;
  long refusedPuts = 0;
  const SampleReader reader(type, plan);
  std::string notSample;
  const LoopEnd end = sendTexts(
      *source, signals, !plan.texts.empty(), nulStops(plan, type),
      [&](const std::string& text) {
        bool keepStamp = false;
        ServedWrite result;
        try {
          SampleValue value = reader.read(text, keepStamp);
          if (pacing.wait(signals)) {
            return false;
          }
          result = served->write(std::move(value), keepStamp);
        } catch (const SampleError& e) {
          notSample = notASample(plan, *source, type, e);
          return false;
        }
        if (result.closed) {
          return false;
        }
        pacing.sent();
        ++written;
        refusedPuts += result.refused;
        if (result.connections == 0 && toNobody++ == 0 && terminal) {
          std::cerr << Program << ": nobody is connected to " << *plan.serve
                    << ".out yet: samples go nowhere until someone connects\n";
        }
        return true;
      },
      [&] { return served->closed(); });

  reportLoopEnd(plan, signals, end,
                notSample.empty() ? *plan.serve + " was stopped from outside (exit)" : notSample);
  // A connection with subscription type new sends on a thread of its own: what it still holds
  // would be lost with the component.
  bool queuedLost = false;
  if (!served->closed() && !served->waitUntilSent(ServeDrainTime)) {
    queuedLost = !served->closed();
    if (queuedLost) {
      std::cerr << Program << ": a receiver had not taken every sample after "
                << ServeDrainTime.count() / 1000 << " s; the rest were not sent\n";
    }
  }
  const std::uint64_t dropped = served->droppedSamples();
  std::cerr << Program << ": written " << written << ", to nobody " << toNobody
            << ", puts refused " << refusedPuts
            << (dropped > 0 ? ", dropped for a slow receiver " + std::to_string(dropped) : "")
            << notSentPart(*source, written, end.unsent) << '\n';
  return refusedPuts > 0 || queuedLost || !end.readError.empty() || end.unsent ? ExitFailed
                                                                                : ExitOk;
}

// The options rtc-send takes besides those every tool shares.
void addOptions(CommandLine& commandLine) {
  commandLine.setExitStatusText(ExitStatusText);
  commandLine.setDefaultCallTimeoutText("10 s, or --timeout when longer");
  commandLine.addOption({"port", "NAME", "input port of the target (default: message)", false});
  commandLine.addOption(
      {"activate", "", "activate the target in its owned execution context first", false});
  commandLine.addOption({"endian", "little|big", "byte order of the samples on the wire", false});
  commandLine.addOption({"buffer-length", "N", "buffer length of the connection", false});
  commandLine.addOption(
      {"rate", "N", "samples per second (default: as fast as the receiver accepts)", false});
  commandLine.addOption(
      {"timeout", "SECONDS", "how long one sample may meet a full buffer (default: 10)", false});
  commandLine.addOption({"count", "N", "send the TEXTs N times over (default: 1)", false});
  commandLine.addOption(
      {"file", "FILE", "send the lines of FILE instead of standard input ('-' for it)", false});
  commandLine.addOption({"keep-cr", "", "send a CR before a line end as part of the line", false});
  commandLine.addOption(
      {"wait", "SECONDS", "wait up to SECONDS for the target and its port to appear", false});
  commandLine.addOption({"serve", "NAME",
                         "be component NAME with output port out, and write to whoever connects",
                         false});
  commandLine.addOption({"type", "TYPE",
                         "data type of the samples, e.g. TimedLong (default: TimedString)",
                         false});
  commandLine.addOption(
      {"json", "", "each line is a sample record as rtc-echo --json writes it", false});
  commandLine.addOption(
      {"keep-stamps", "", "with --json, send each record's tm instead of the current time",
       false});
}

// The plan the command line asks for; a usage problem, or empty when it asks for one that can
// be carried out.
std::string readPlan(const CommandLine& commandLine, Plan& plan) {
  const std::vector<std::string>& args = commandLine.positionals();
  // First, so that "rtc-send --type x" alone lists the types.
  if (auto type = commandLine.value("type")) {
    plan.type = findSampleType(*type);
    if (plan.type == nullptr) {
      std::string known;
      for (const SampleType& each : knownSampleTypes()) {
        known += (known.empty() ? "" : ", ") + each.shortName;
      }
      return "--type " + *type + " is no type rtc-send knows; it knows " + known;
    }
  }
  plan.serve = commandLine.value("serve");
  if (plan.serve) {
    if (!isServableName(*plan.serve)) {
      return "--serve needs a component name of letters, digits, '_' and '-', not '" +
             *plan.serve + "'";
    }
    for (const char* option : {"port", "activate", "endian", "buffer-length", "timeout", "wait"}) {
      if (commandLine.has(option)) {
        return std::string("--") + option + " is about a target's port, and --serve has none";
      }
    }
  } else if (args.empty()) {
    return "no TARGET given";
  }
  if (std::string problem = readSettings(commandLine, plan.settings); !problem.empty()) {
    return problem;
  }
  plan.port = commandLine.value("port").value_or(DefaultPort);
  if (plan.port.empty()) {
    return "--port needs a port name";
  }
  // "--port TARGET TEXT" with the port name left out takes the target as the port.
  if (plan.port.find_first_of("/:") != std::string::npos) {
    return "--port '" + plan.port + "' looks like a TARGET; --port needs a port name";
  }
  if (!plan.serve) {
    try {
      plan.target = parseTarget(args[0]);
    } catch (const TargetError& e) {
      return e.what();
    }
  }
  plan.activate = commandLine.has("activate");
  plan.texts.assign(args.begin() + (plan.serve ? 0 : 1), args.end());
  if (auto count = commandLine.value("count")) {
    if (!parseLong(*count, plan.count) || plan.count < 1) {
      return "--count must be a whole number of at least 1, not '" + *count + "'";
    }
    if (plan.texts.empty()) {
      return "--count repeats the TEXTs, and none was given";
    }
  }
  plan.file = commandLine.value("file");
  if (plan.file && !plan.texts.empty()) {
    return "--file and TEXTs cannot be given together";
  }
  if (plan.file && plan.file->empty()) {
    return "--file needs a file name";
  }
  plan.json = commandLine.has("json");
  plan.keepStamps = commandLine.has("keep-stamps");
  if (plan.keepStamps && !plan.json) {
    return "--keep-stamps keeps the time stamps of --json records";
  }
  if (commandLine.has("keep-cr")) {
    plan.cr = InputLines::Cr::Keep;
  }
  if (auto wait = commandLine.value("wait")) {
    double seconds = 0;
    if (!parseDouble(*wait, seconds) || seconds < 0 ||
        seconds * 1000.0 > static_cast<double>(LongestTimeout.count())) {
      return "--wait must be a number of seconds from 0, not '" + *wait + "'";
    }
    plan.wait = coil::saturatedMilliseconds(seconds, LongestTimeout);
  }

  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe must end in a write error, not in a silent death before disconnecting.
  std::signal(SIGPIPE, SIG_IGN);

  CommandLine commandLine(
      Program, {"[options] TARGET [TEXT...]", "--serve NAME [options] [TEXT...]"}, Description);
  addOptions(commandLine);
  if (const std::optional<int> status = commandLine.parseOrExit(argc, argv)) {
    return *status;
  }
  Plan plan;
  if (const std::string problem = readPlan(commandLine, plan); !problem.empty()) {
    return commandLine.usageError(problem);
  }

  int status = ExitFailed;
  try {
    SignalWatch::blockTerminationSignals();
    SignalWatch signals;
    if (plan.serve) {
      ComponentHost host(commandLine);
      if (!host.ok()) {
        std::cerr << Program << ": the runtime could not be started\n";
        return ExitFailed;
      }
      host.limitCallTime(ShortestCallTimeLimit);
      return serve(host.manager(), plan, signals);
    }
    ToolRuntime runtime(commandLine);
    if (!runtime.ok()) {
      std::cerr << Program << ": the runtime could not be started\n";
      return ExitFailed;
    }
    runtime.limitCallTime(std::max(plan.settings.timeout, ShortestCallTimeLimit));
    status = run(runtime, plan, signals);
  } catch (const std::system_error& e) {
    std::cerr << Program << ": " << e.what() << '\n';
    return ExitFailed;
  }
  return status;
}
