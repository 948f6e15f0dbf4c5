// SPDX-License-Identifier: Apache-2.0
// rtc-echo: prints what a component's output port writes, for the port's own data type.
#include "EchoOutput.h"
#include "EchoPort.h"
#include "EchoStats.h"

#include <CommandLine.h>
#include <ConnectorProperties.h>
#include <ExitStatus.h>
#include <NameValues.h>
#include <ReturnCodeNames.h>
#include <SampleJson.h>
#include <SampleTypes.h>
#include <SignalWatch.h>
#include <Target.h>
#include <ToolRuntime.h>

#include <omniORB4/omniORB.h>
#include <port/DataPortSettings.h>
#include <rtm/detail/ConnectorProfileBuilder.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

using namespace tolvan::tools;

namespace {

constexpr const char* Program = "rtc-echo";
constexpr const char* PortName = "rtc-echo.in";
constexpr const char* OutPortType = "DataOutPort";
// --duration ended before --count samples had arrived.
constexpr int ExitCountNotReached = 3;
constexpr std::chrono::milliseconds CallTimeLimit{10000};
// How often the loop looks for a signal and for its connection while no sample comes.
constexpr std::chrono::milliseconds Tick{20};
// What the tool's own queue holds at most before it drops the oldest samples.
constexpr std::size_t QueueSamples = 10000;
constexpr std::size_t QueueBytes = 64u << 20;
// Undecodable samples said one by one before only the count is kept.
constexpr long DecodeErrorsSaid = 10;

const char* const Description =
    "Connects an input port of the data type of the output port TARGET:PORT (as its\n"
    "dataport.data_type says, the repository ID or the short name) and prints every sample it\n"
    "receives until it is stopped, --count N samples have arrived, or --duration S is over.\n"
    "TARGET is a naming path such as myhost.host_cxt/Pub0.rtc (HOST:PORT/ in front names the\n"
    "name server) or an object reference; PORT is the port's name.\n"
    "\n"
    "Every type of the basic data types is decoded through its TypeCode. By default each\n"
    "sample is one line in the compact form: a TimedString's text exactly as TolvanComp prints\n"
    "it, other time-stamped types their data (numbers, true/false, text; sequences as JSON\n"
    "arrays), other types as a JSON object. --json writes one JSON object per line (type, tm,\n"
    "data, arrival, connector_id), which rtc-send --json reads; --csv a header and one row per\n"
    "sample; --raw the CDR octets in hex, also for a type rtc-echo does not know. On a\n"
    "terminal control characters are shown as \\xHH, as TolvanComp shows them. --stats prints\n"
    "instead, every --window seconds (default 1), samples/s, bytes/s, the shortest, longest\n"
    "and mean interval with its deviation, and the delay from each sample's tm to its arrival\n"
    "(median, 99th percentile, largest; it assumes the clocks of both hosts agree), and a\n"
    "summary at the end, in memory that stays the same however long it runs.\n"
    "\n"
    "It never slows the target: it asks for subscription type new where the port offers it\n"
    "(--subscription chooses), answers every put at once into a queue of its own of 10,000\n"
    "samples, and drops the oldest when it falls behind (a paused terminal, '| less'); the\n"
    "drops are said at the end and in --stats. The connection is removed at the end, on\n"
    "SIGINT, SIGTERM, and when standard output closes ('| head'); after a crash the port's\n"
    "peer check retires it. The target's other connections are never touched. At the end one\n"
    "line on standard error says how many samples arrived and how many were dropped.\n";

const char* const ExitStatusText =
    "Exit status: 0 stopped as asked (a signal, --count reached, --duration over without\n"
    "--count, standard output closed); 1 the connection was refused, or lost (disconnected by\n"
    "another, the target ended or became unreachable); 2 usage error, or a name server,\n"
    "target or port that cannot be found, a port that is no output port, or a data type\n"
    "rtc-echo does not know (without --raw); 3 --duration was over before --count samples\n"
    "had arrived.\n";

struct EchoPlan {
  PortArgument target;
  EchoFormat format = EchoFormat::Text;
  std::optional<long> count;
  std::optional<std::chrono::nanoseconds> duration;
  std::chrono::nanoseconds window = std::chrono::seconds(1);
  std::optional<std::string> subscription;
  std::optional<std::string> endian;
};

bool parseSeconds(const std::string& text, std::chrono::nanoseconds& value) {
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds <= 0 ||
      seconds > 1e9) {
    return false;
  }
  value = std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9));
  return value.count() > 0;
}

// The plan from the command line; an empty string when it is usable, else the message.
std::string readPlan(const CommandLine& commandLine, EchoPlan& plan) {
  if (commandLine.positionals().size() != 1) {
    return commandLine.positionals().empty() ? "TARGET:PORT is missing"
                                             : "one TARGET:PORT only";
  }
  try {
    plan.target = splitPortArgument(commandLine.positionals().front());
  } catch (const TargetError& e) {
    return e.what();
  }
  int formats = 0;
  for (const auto& [name, format] : {std::pair{"json", EchoFormat::Json},
                                     std::pair{"csv", EchoFormat::Csv},
                                     std::pair{"raw", EchoFormat::Raw},
                                     std::pair{"stats", EchoFormat::Stats}}) {
    if (commandLine.has(name)) {
      plan.format = format;
      ++formats;
    }
  }
  if (formats > 1) {
    return "--json, --csv, --raw and --stats exclude each other";
  }
  if (auto count = commandLine.value("count")) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(count->c_str(), &end, 10);
    if (count->empty() || *end != '\0' || errno != 0 || value < 1) {
      return "--count must be a whole number of at least 1, not '" + *count + "'";
    }
    plan.count = value;
  }
  if (auto duration = commandLine.value("duration")) {
    std::chrono::nanoseconds value{};
    if (!parseSeconds(*duration, value)) {
      return "--duration must be a number of seconds above 0, not '" + *duration + "'";
    }
    plan.duration = value;
  }
  if (auto window = commandLine.value("window")) {
    if (plan.format != EchoFormat::Stats) {
      return "--window goes with --stats";
    }
    if (!parseSeconds(*window, plan.window)) {
      return "--window must be a number of seconds above 0, not '" + *window + "'";
    }
  }
  if (auto subscription = commandLine.value("subscription")) {
    if (*subscription != "new" && *subscription != "flush") {
      return "--subscription must be new or flush, not '" + *subscription + "'";
    }
    plan.subscription = subscription;
  }
  if (auto endian = commandLine.value("endian")) {
    if (*endian != "little" && *endian != "big") {
      return "--endian must be little or big, not '" + *endian + "'";
    }
    plan.endian = endian;
  }
  return std::string();
}

// The last part of a repository ID ("IDL:Foo/Bar:1.0" is "Bar"), for a type we do not know.
std::string shortNameOf(const std::string& id) {
  std::string name = id;
  const auto colon = name.rfind(':');
  if (name.rfind("IDL:", 0) == 0 && colon > 3) {
    name = name.substr(4, colon - 4);
  }
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The connection to the target's port, removed when it goes.
class EchoConnection {
public:
  // The target is asked every targetCheck (the port's port.check_interval).
  EchoConnection(std::unique_ptr<EchoPort> port, std::string connectorId,
                 RTC::PortService_ptr target, std::chrono::nanoseconds targetCheck)
      : m_port(std::move(port)),
        m_connectorId(std::move(connectorId)),
        m_target(RTC::PortService::_duplicate(target)),
        m_targetCheck(targetCheck) {
    omniORB::setClientCallTimeout(m_target, TargetAskMs);
  }
  ~EchoConnection() { remove(); }

  const std::string& id() const { return m_connectorId; }
  bool live() const { return m_port->connectorCount() != 0; }
  std::chrono::nanoseconds targetCheck() const { return m_targetCheck; }

  // Whether the target's port still holds the connection. It retires one whose reader it
  // could not reach for a while (this process stopped, the network cut) without a word to the
  // reader, which would then wait for ever. A target that does not answer is the own port's
  // watch to judge: it counts as holding it.
  bool heldByTarget() const {
    try {
      RTC::ConnectorProfile_var held = m_target->get_connector_profile(m_connectorId.c_str());
      return m_connectorId == held->connector_id.in();
    } catch (const CORBA::Exception&) {
      return true;
    }
  }

  // Disconnects both sides (only ours if it is lost already), saying so when it cannot.
  void remove() {
    if (m_removed) {
      return;
    }
    m_removed = true;
    if (!live()) {
      return;
    }
    try {
      const RTC::ReturnCode_t code = m_port->disconnect(m_connectorId.c_str());
      if (code != RTC::RTC_OK) {
        std::cerr << Program << ": removing the connection " << m_connectorId
                  << " was refused: " << returnCodeName(code) << '\n';
      }
    } catch (const CORBA::Exception& e) {
      std::cerr << Program << ": removing the connection " << m_connectorId << " failed ("
                << exceptionName(e) << "); the target's peer check retires it\n";
    }
  }

private:
  static constexpr CORBA::ULong TargetAskMs = 2000;

  std::unique_ptr<EchoPort> m_port;
  const std::string m_connectorId;
  RTC::PortService_var m_target;
  const std::chrono::nanoseconds m_targetCheck;
  bool m_removed = false;
};

// {"error": ..., "exit_status": ...} as one line, as rtc-ctl --json reports a failure.
std::string errorRecord(const std::string& message, int status) {
  nlohmann::ordered_json record;
  record["error"] = message;
  record["exit_status"] = status;
  return dumpJsonLine(record) + "\n";
}

// A failure's words built with <<.
struct Text {
  std::ostringstream stream;
  template <typename T>
  Text& operator<<(const T& value) {
    stream << value;
    return *this;
  }
};

// A failure: its text on standard error and, with --json, also a JSON object on standard
// output ({"error": ..., "exit_status": ...}) for scripts that read only that; returns status.
int failed(const EchoPlan& plan, int status, const Text& text) {
  const std::string message = text.stream.str();
  std::cerr << Program << ": " << message << '\n';
  if (plan.format == EchoFormat::Json) {
    std::cout << errorRecord(message, status) << std::flush;
  }
  return status;
}

// Finds the port and connects to it; returns an exit status, with connection set on ExitOk.
int connectToTarget(const ToolRuntime& runtime, const EchoPlan& plan,
                    const std::shared_ptr<EchoQueue>& queue, const SampleType*& type,
                    std::unique_ptr<EchoConnection>& connection) {
  TargetResolver resolver(runtime.orb(), runtime.nameServers());
  resolver.setNotes(&std::cerr, Program);
  RTC::RTObject_var component;
  FoundPort found;
  const TargetAddress address = parseTarget(plan.target.target);
  try {
    component = resolver.resolve(address, TargetUse::Read);
    found = findPort(component, plan.target.port, address.describe());
  } catch (const TargetError& e) {
    return failed(plan, ExitUsage, Text() << e.what());
  } catch (const CORBA::Exception& e) {
    return failed(plan, ExitFailed, Text() << address.describe() << " failed (" << exceptionName(e)
              << ")");
  }
  const std::string portName = found.profile->name.in();
  const SDOPackage::NVList& published = found.profile->properties;
  const std::string portType = findString(published, "port.port_type").value_or("");
  if (portType != OutPortType) {
    return failed(plan, ExitUsage, Text() << portName << " is "
              << (portType.empty() ? std::string("no data port") : "a " + portType)
              << ", not an output port");
  }
  const std::string dataType = findString(published, "dataport.data_type").value_or("");
  if (dataType.empty()) {
    return failed(plan, ExitUsage, Text() << portName << " does not say its data type");
  }
  type = findSampleType(dataType);
  if (type == nullptr && plan.format != EchoFormat::Raw) {
    return failed(plan, ExitUsage, Text() << portName << " carries " << dataType
              << ", a data type rtc-echo does not know; --raw prints its octets in hex");
  }
  const std::string id = type != nullptr ? type->id : dataType;
  const std::string shortName = type != nullptr ? type->shortName : shortNameOf(dataType);
  std::string subscription = plan.subscription.value_or("");
  if (subscription.empty()) {
    const std::string offered = findString(published, "dataport.subscription_type").value_or("");
    subscription = portOffers("dataport.subscription_type", offered, "new") ? "new" : "flush";
  }

  auto port = std::make_unique<EchoPort>(PortName, id.c_str(), shortName.c_str(), queue);
  // The runtime's port.* settings (-o, rtc.conf) hold for this port as for a component's: how
  // soon a target that can no longer be reached ends the connection.
  RTC::PortLimits limits;
  std::string badLimit;
  if (!RTC::detail::readPortLimits(runtime.config(), limits, badLimit)) {
    return failed(plan, ExitUsage, Text() << badLimit);
  }
  port->setLimits(limits);
  if (!port->activate(runtime.orb(), runtime.poa())) {
    return failed(plan, ExitFailed, Text() << "the input port could not be activated");
  }
  PropertyList overrides{{"dataport.subscription_type", subscription}};
  if (plan.endian) {
    overrides.emplace_back("dataport.serializer.cdr.endian", *plan.endian);
  }
  RTC::ConnectorProfile profile = RTC::detail::ConnectorProfileBuilder(Program)
                                      .ports({port->getPortRef(), found.port.in()})
                                      .properties(connectorProperties(id, overrides))
                                      .build();
  RTC::ReturnCode_t code = RTC::RTC_ERROR;
  try {
    code = port->connect(profile);
  } catch (const CORBA::Exception& e) {
    return failed(plan, ExitFailed,
                  Text() << "connecting to " << portName << " failed (" << exceptionName(e) << ")");
  }
  if (code != RTC::RTC_OK) {
    return failed(plan, ExitFailed,
                  Text() << "connecting to " << portName << " refused: " << returnCodeName(code));
  }
  connection = std::make_unique<EchoConnection>(std::move(port), profile.connector_id.in(),
                                                found.port.in(), limits.checkInterval);
  return ExitOk;
}

std::int64_t nanosecondsOf(const SampleTime& time) {
  return static_cast<std::int64_t>(time.sec) * 1000000000 + time.nsec;
}

// What the echo has counted.
struct EchoCounts {
  long received = 0;
  long undecodable = 0;  // received, but no value of the port's type
};

// Prints what arrived, or adds it to stats (with --stats), up to the plan's count; false once
// the output takes no more.
bool showBatch(const std::deque<ArrivedSample>& batch, const EchoPlan& plan, const SampleType* type,
               const EchoPrinter& printer, StandardOutput& out, EchoStats* stats,
               EchoCounts& counts) {
  for (const ArrivedSample& sample : batch) {
    if (plan.count && counts.received >= *plan.count) {
      break;
    }
    ++counts.received;
    if (stats != nullptr) {
      const std::optional<SampleTime> stamp = stampOf(type, sample);
      std::optional<std::int64_t> delay;
      if (stamp) {
        delay = nanosecondsOf(sample.arrival) - nanosecondsOf(*stamp);
      }
      stats->add(sample.octets.size(), sample.arrivedAt, delay);
      continue;
    }
    try {
      if (!out.line(printer.line(sample))) {
        return false;
      }
    } catch (const SampleError& e) {
      if (++counts.undecodable <= DecodeErrorsSaid) {
        std::cerr << Program << ": sample " << counts.received << " is no " << type->shortName
                  << ": " << e.what() << '\n';
      }
    }
  }
  return true;
}

// Prints what arrives until the plan or a signal ends it, or the connection goes.
int echoLoop(const EchoPlan& plan, EchoQueue& queue, EchoConnection& connection,
             const SampleType* type, SignalWatch& signals) {
  StandardOutput out(STDOUT_FILENO);
  out.interruptWith(signals.fd());
  const EchoPrinter printer(plan.format, type, connection.id());
  const auto start = std::chrono::steady_clock::now();
  EchoStats stats(start);
  const bool printing = plan.format != EchoFormat::Stats;
  if (printing && !printer.header().empty()) {
    out.line(printer.header());
  }
  EchoCounts counts;
  int status = ExitOk;
  std::string why;
  bool gone = false;  // the connection was removed
  std::deque<ArrivedSample> batch;
  auto nextCheck = start;
  auto nextTargetCheck = start + connection.targetCheck();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (plan.count && counts.received >= *plan.count) {
      if (gone) {  // it went after the last sample asked for: done as asked
        status = ExitOk;
        why.clear();
      }
      break;
    }
    if (plan.duration && now - start >= *plan.duration) {
      if (plan.count) {
        why = "--duration was over after " + std::to_string(counts.received) + " of " +
              std::to_string(*plan.count) + " samples";
        status = ExitCountNotReached;
      }
      break;
    }
    if (now >= nextCheck) {
      nextCheck = now + Tick;
      // A reader of a pipe sees each line within a tick, however slow the stream.
      if (signals.interrupted() || !out.flush()) {
        break;
      }
      if (!gone && !connection.live()) {
        why = "the connection was removed (disconnected by another, or the target ended or "
              "could no longer be reached)";
        status = ExitFailed;
        gone = true;  // what arrived before it went is still printed
      }
      if (!gone && now >= nextTargetCheck) {
        nextTargetCheck = now + connection.targetCheck();
        if (!connection.heldByTarget()) {
          why = "the target no longer holds the connection (it retired it, having not reached "
                "this reader for its port.unreachable_timeout)";
          status = ExitFailed;
          gone = true;
        }
      }
    }
    if (!printing && now - stats.windowStart() >= plan.window) {
      if (!out.line(stats.closeWindow(now, queue.drops()) + '\n') || !out.flush()) {
        break;
      }
    }
    auto deadline = nextCheck;
    if (!printing) {
      deadline = std::min(deadline, stats.windowStart() +
                                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(plan.window));
    }
    if (!queue.take(batch, gone ? now : deadline)) {
      if (!out.flush() || gone) {
        break;  // nobody reads any more ('| head'), or nothing more can come
      }
      continue;
    }
    if (!showBatch(batch, plan, type, printer, out, printing ? nullptr : &stats, counts)) {
      break;
    }
  }
  if (!printing) {
    out.line(stats.summary(std::chrono::steady_clock::now(), queue.drops()) + '\n');
  }
  if (status != ExitOk && !why.empty() && plan.format == EchoFormat::Json) {
    out.line(errorRecord(why, status));
  }
  out.flush();
  connection.remove();
  if (!why.empty()) {
    std::cerr << Program << ": " << why << '\n';
  }
  std::cerr << Program << ": received " << counts.received << ", dropped " << queue.drops();
  if (counts.undecodable != 0) {
    std::cerr << ", not decodable " << counts.undecodable;
  }
  std::cerr << '\n';
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine commandLine(Program, {"[options] TARGET:PORT"}, Description);
  commandLine.setExitStatusText(ExitStatusText);
  commandLine.addOption({"count", "N", "end after N samples", false});
  commandLine.addOption({"duration", "SECONDS", "end after this long", false});
  commandLine.addOption({"json", "", "one JSON object per sample", false});
  commandLine.addOption({"csv", "", "CSV with a header", false});
  commandLine.addOption({"raw", "", "the CDR octets of each sample in hex", false});
  commandLine.addOption({"stats", "", "rates, intervals and delays instead of samples", false});
  commandLine.addOption({"window", "SECONDS", "the --stats window (default: 1)", false});
  commandLine.addOption(
      {"subscription", "new|flush", "subscription type (default: new where offered)", false});
  commandLine.addOption({"endian", "little|big", "byte order of the samples on the wire", false});
  if (const std::optional<int> status = commandLine.parseOrExit(argc, argv)) {
    return *status;
  }
  EchoPlan plan;
  if (const std::string problem = readPlan(commandLine, plan); !problem.empty()) {
    return commandLine.usageError(problem);
  }

  // Before any thread starts: signals are read from the watch, and a closed pipe is an error
  // of the write (EPIPE) that ends the loop in order rather than the process.
  SignalWatch::blockTerminationSignals();
  std::signal(SIGPIPE, SIG_IGN);
  ToolRuntime runtime(commandLine);
  if (!runtime.ok()) {
    std::cerr << Program << ": the ORB could not be started\n";
    return ExitFailed;
  }
  runtime.limitCallTime(CallTimeLimit);
  SignalWatch signals;
  auto queue = std::make_shared<EchoQueue>(QueueSamples, QueueBytes);
  const SampleType* type = nullptr;
  std::unique_ptr<EchoConnection> connection;
  const int status = connectToTarget(runtime, plan, queue, type, connection);
  if (status != ExitOk) {
    return status;
  }
  return echoLoop(plan, *queue, *connection, type, signals);
}
