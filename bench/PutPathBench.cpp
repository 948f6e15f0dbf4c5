// SPDX-License-Identifier: Apache-2.0
// Speed and memory of the input port's put path and drain, against raw baselines of the same run.
//
// One ORB in this process on 127.0.0.1; for the cross-process figures a child forked before the
// ORB starts receives, with an ORB of its own. Every figure is a ratio against a baseline
// measured in the same run, so a slow or busy machine changes the rates but not the verdict.
#include "BenchOrb.h"
#include "BenchSupport.h"

#include <rtm/InPort.h>
#include <rtm/OutPort.h>
#include <rtm/detail/ConnectorProfileBuilder.h>
#include <rtm/idl/BasicDataTypeSkel.h>
#include <rtm/idl/DataPortSkel.h>
#include <rtm/idl/RTCSkel.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tolvan::bench;
using RTC::TimedString;

// How many samples each figure moves, per payload size: enough for a stable rate, few enough
// that the whole run stays within a few seconds.
struct SizePlan {
  std::size_t payload;      // CDR octets in each put
  std::size_t remote;       // samples per cross-process run
  std::size_t colocated;    // samples per in-process run
  std::size_t drainRounds;  // pre-filled buffers drained per run
};
constexpr SizePlan Plans[] = {
    {16, 1500, 60000, 60},
    {1024, 1500, 60000, 60},
    {65536, 500, 6000, 6},
};
constexpr int Repeats = 5;                // runs of each figure; the median is printed
constexpr std::size_t Warmup = 500;       // untimed puts before a section: connections, caches
constexpr std::size_t DrainBatch = 1024;  // samples in each pre-filled buffer
constexpr std::size_t FloodSamples = 4096;
constexpr std::size_t FloodPayload = 65536;
constexpr int PortBufferLength = 64;  // the port's default, as the component uses it
constexpr std::chrono::seconds DrainDeadline{60};

// The baseline endpoint: accepts every sample and does nothing with it.
class RawPutServant : public POA_OpenRTM::InPortCdr {
public:
  OpenRTM::PortStatus put(const OpenRTM::CdrData&) override { return OpenRTM::PORT_OK; }
};

// A RawPutServant active in a POA for as long as this object lives.
class RawEndpoint {
public:
  explicit RawEndpoint(PortableServer::POA_ptr poa)
      : m_poa(PortableServer::POA::_duplicate(poa)), m_servant(new RawPutServant) {
    m_oid = m_poa->activate_object(m_servant.in());
    CORBA::Object_var obj = m_poa->id_to_reference(m_oid.in());
    m_ref = OpenRTM::InPortCdr::_narrow(obj);
  }
  ~RawEndpoint() {
    try {
      m_poa->deactivate_object(m_oid.in());
    } catch (const CORBA::Exception&) {
      // the POA went with the ORB
    }
  }
  RawEndpoint(const RawEndpoint&) = delete;
  RawEndpoint& operator=(const RawEndpoint&) = delete;

  OpenRTM::InPortCdr_ptr ref() const { return m_ref.in(); }

private:
  PortableServer::POA_var m_poa;
  PortableServer::Servant_var<RawPutServant> m_servant;
  PortableServer::ObjectId_var m_oid;
  OpenRTM::InPortCdr_var m_ref;
};

// An InPort<TimedString> with its bound variable, active in a POA.
struct ActiveInPort {
  ActiveInPort(const char* name, CORBA::ORB_ptr orb, PortableServer::POA_ptr poa,
               int bufferLength = PortBufferLength)
      : port(name, value, bufferLength) {
    if (!port.activate(orb, poa)) {
      throw std::runtime_error(std::string("cannot activate in port ") + name);
    }
  }
  TimedString value;
  RTC::InPort<TimedString> port;
};

// An OutPort<TimedString> active in a POA.
struct ActiveOutPort {
  ActiveOutPort(const char* name, CORBA::ORB_ptr orb, PortableServer::POA_ptr poa)
      : port(name, value) {
    if (!port.activate(orb, poa)) {
      throw std::runtime_error(std::string("cannot activate out port ") + name);
    }
  }
  TimedString value;
  RTC::OutPort<TimedString> port;
};

std::string findString(const SDOPackage::NVList& list, const char* name) {
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const char* value = nullptr;
    if (std::strcmp(list[i].name.in(), name) == 0 && (list[i].value >>= value)) {
      return value;
    }
  }
  return "";
}

// Connects out to in with connect(), as a tool would, and returns the push endpoint the input
// port published.
std::string connectPorts(RTC::OutPort<TimedString>& out, RTC::PortService_ptr in) {
  RTC::ConnectorProfile profile = RTC::detail::ConnectorProfileBuilder("bench")
                                      .ports({out.getPortRef(), in})
                                      .pushOverCdr()
                                      .subscriptionType("flush")
                                      .dataType("IDL:RTC/TimedString:1.0")
                                      .build();
  const RTC::ReturnCode_t rc = out.connect(profile);
  const std::string ior = findString(profile.properties, "dataport.corba_cdr.inport_ior");
  if (rc != RTC::RTC_OK || ior.empty()) {
    throw std::runtime_error("connect failed with code " + std::to_string(rc));
  }
  return ior;
}

// What the component's execution context does with the port: when isNew, read until isEmpty.
// Runs on its own thread and spins (with yields), so that the buffer rarely fills and its locks
// meet the ORB thread's puts as often as they can. It spins during the baseline runs too, so
// that both see the same busy processors; rest() makes it poll slowly once its figures are
// done, leaving the processors to the others.
class Drainer {
public:
  explicit Drainer(ActiveInPort& in) : m_in(in), m_thread([this] { run(); }) {}
  ~Drainer() {
    m_stop.store(true);
    m_thread.join();
  }
  Drainer(const Drainer&) = delete;
  Drainer& operator=(const Drainer&) = delete;

  // Waits until count samples in all have been read; throws when they do not come.
  void waitFor(std::uint64_t count) const {
    const auto deadline = Clock::now() + DrainDeadline;
    while (m_drained.load(std::memory_order_acquire) < count) {
      if (Clock::now() > deadline) {
        throw std::runtime_error("the drain saw " + std::to_string(m_drained.load()) + " of " +
                                 std::to_string(count) + " samples");
      }
      std::this_thread::yield();
    }
  }
  // Polls slowly from now on.
  void rest() { m_resting.store(true); }
  // Length of the text last read; valid once waitFor has returned and no put is under way.
  std::size_t lastLength() const { return std::strlen(m_in.value.data.in()); }

private:
  static constexpr std::chrono::milliseconds RestingPoll{1};

  void run() {
    std::uint64_t count = 0;
    while (!m_stop.load(std::memory_order_relaxed)) {
      if (m_in.port.isNew()) {
        while (!m_in.port.isEmpty()) {
          if (m_in.port.read()) {
            ++count;
          }
        }
        m_drained.store(count, std::memory_order_release);
      } else if (m_resting.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(RestingPoll);
      } else {
        std::this_thread::yield();
      }
    }
  }

  ActiveInPort& m_in;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_resting{false};
  std::atomic<std::uint64_t> m_drained{0};
  std::thread m_thread;  // last: starts once the rest is built
};

void checkLength(std::size_t got, std::size_t payload) {
  if (got + TimedStringOverhead != payload) {
    throw std::runtime_error("the drain read a text of " + std::to_string(got) +
                             " bytes for a payload of " + std::to_string(payload));
  }
}

// Outcome of one timed loop.
struct Run {
  double seconds = 0;
  std::uint64_t refused = 0;  // puts answered BUFFER_FULL and offered again
};

// Calls put n times; a sample refused because the buffer is full is offered again.
Run putLoop(OpenRTM::InPortCdr_ptr target, PayloadRing& payloads, std::size_t n) {
  Run run;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < n;) {
    const OpenRTM::PortStatus status = target->put(payloads.next());
    if (status == OpenRTM::PORT_OK) {
      ++i;
    } else if (status == OpenRTM::BUFFER_FULL) {
      ++run.refused;
      std::this_thread::yield();
    } else {
      throw std::runtime_error("put returned status " + std::to_string(status));
    }
  }
  run.seconds = secondsSince(start);
  return run;
}

// Calls OutPort::write n times; a sample refused because the buffer is full is written again.
Run writeLoop(RTC::OutPort<TimedString>& out, TimedString& sample, std::size_t n) {
  Run run;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < n;) {
    if (out.write(sample)) {
      ++i;
      continue;
    }
    const std::vector<OpenRTM::PortStatus> statuses = out.getStatusList();
    if (statuses.size() == 1 && statuses[0] == OpenRTM::BUFFER_FULL) {
      ++run.refused;
      std::this_thread::yield();
    } else {
      throw std::runtime_error("write failed with status " + (statuses.empty()
                                                                  ? std::string("none")
                                                                  : std::to_string(statuses[0])));
    }
  }
  run.seconds = secondsSince(start);
  return run;
}

// ---- the receiving child ----------------------------------------------------------------

// Lines over a pair of pipes: commands one way, answers the other.
class LineChannel {
public:
  // Takes over both descriptors, also when it throws.
  LineChannel(int readFd, int writeFd) : m_in(fdopen(readFd, "r")), m_out(fdopen(writeFd, "w")) {
    if (m_in == nullptr || m_out == nullptr) {
      m_in != nullptr ? std::fclose(m_in) : close(readFd);
      m_out != nullptr ? std::fclose(m_out) : close(writeFd);
      throw std::runtime_error("fdopen failed");
    }
  }
  ~LineChannel() {
    std::fclose(m_in);
    std::fclose(m_out);
  }
  LineChannel(const LineChannel&) = delete;
  LineChannel& operator=(const LineChannel&) = delete;

  void send(const std::string& line) {
    std::fputs((line + '\n').c_str(), m_out);
    std::fflush(m_out);
  }
  // The next line without its end; false at end of file.
  bool receive(std::string& line) {
    line.clear();
    for (int c = std::fgetc(m_in); c != EOF; c = std::fgetc(m_in)) {
      if (c == '\n') {
        return true;
      }
      line.push_back(static_cast<char>(c));
    }
    return !line.empty();
  }

private:
  std::FILE* m_in;
  std::FILE* m_out;
};

// The child's life: serve a raw endpoint, a drained InPort and an undrained one; answer the
// parent's commands until it closes the pipe. Returns the exit status.
int runReceiver(LineChannel& channel) {
  LoopbackOrb orb("bench-receiver");
  RawEndpoint raw(orb.poa());
  ActiveInPort drained("in", orb.orb(), orb.poa());
  ActiveInPort flooded("flood", orb.orb(), orb.poa());
  Drainer drainer(drained);
  channel.send(orb.toString(raw.ref()));
  channel.send(orb.toString(drained.port.getPortRef()));
  channel.send(orb.toString(flooded.port.getPortRef()));
  for (std::string line; channel.receive(line);) {
    std::istringstream command(line);
    std::string verb;
    command >> verb;
    if (verb == "drained") {
      // drained <count>: answers with the text length last read once count samples are in.
      std::uint64_t count = 0;
      command >> count;
      drainer.waitFor(count);
      channel.send(std::to_string(drainer.lastLength()));
    } else if (verb == "rss") {
      channel.send(std::to_string(peakRssKiB()));
    } else if (verb == "rest") {
      drainer.rest();
      channel.send("resting");
    } else {
      break;
    }
  }
  return 0;
}

// The parent's handle on the child: started before this process makes its ORB, so the fork
// copies no ORB threads.
class ReceiverProcess {
public:
  ReceiverProcess() {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::fflush(nullptr);
    m_pid = fork();
    if (m_pid < 0) {
      throw std::runtime_error("fork failed");
    }
    if (m_pid == 0) {
      close(toChild[1]);
      close(fromChild[0]);
      int status = 1;
      try {
        LineChannel channel(toChild[0], fromChild[1]);
        status = runReceiver(channel);
      } catch (const CORBA::Exception& e) {
        std::cerr << "bench receiver: CORBA exception " << e._name() << '\n';
      } catch (const std::exception& e) {
        std::cerr << "bench receiver: " << e.what() << '\n';
      }
      std::cerr.flush();
      _exit(status);  // nothing of the parent's may run again in this copy
    }
    close(toChild[0]);
    close(fromChild[1]);
    try {
      m_channel = std::make_unique<LineChannel>(fromChild[0], toChild[1]);
      m_rawIor = receive();
      m_inPortIor = receive();
      m_floodPortIor = receive();
    } catch (...) {
      stop();
      throw;
    }
  }

  ~ReceiverProcess() { stop(); }
  ReceiverProcess(const ReceiverProcess&) = delete;
  ReceiverProcess& operator=(const ReceiverProcess&) = delete;

  // Sends one command and returns the child's answer.
  std::string ask(const std::string& command) {
    m_channel->send(command);
    return receive();
  }

  const std::string& rawIor() const { return m_rawIor; }
  const std::string& inPortIor() const { return m_inPortIor; }
  const std::string& floodPortIor() const { return m_floodPortIor; }

private:
  // Closes the pipe (the child's sign to end) and reaps the child, killing it if it lingers.
  void stop() {
    m_channel.reset();
    if (m_pid <= 0) {
      return;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        std::cerr << "bench_put_path: the receiving child did not end; killing it\n";
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::cerr << "bench_put_path: the receiving child ended abnormally\n";
    }
    m_pid = -1;
  }

  std::string receive() {
    std::string line;
    if (!m_channel->receive(line)) {
      throw std::runtime_error("the receiving child ended early");
    }
    return line;
  }

  pid_t m_pid = -1;
  std::unique_ptr<LineChannel> m_channel;
  std::string m_rawIor;
  std::string m_inPortIor;
  std::string m_floodPortIor;
};

// ---- printing -----------------------------------------------------------------------------

// Two decimals, three below 0.1, so that a small ratio does not print as 0.00.
std::string ratioLabel(double runtime, double baseline) {
  const double ratio = baseline > 0 ? runtime / baseline : 0.0;
  char text[16];
  std::snprintf(text, sizeof(text), ratio < 0.1 ? "%.3f" : "%.2f", ratio);
  return text;
}

void printRow(const std::vector<std::string>& cells, const std::vector<int>& widths) {
  std::string line = " ";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    char cell[64];
    std::snprintf(cell, sizeof(cell), " %*s", widths[i], cells[i].c_str());
    line += cell;
  }
  std::cout << line << '\n';
}

// ---- the figures --------------------------------------------------------------------------

// Offers FloodSamples puts that nobody reads; the peak RSS growth shows what stays behind.
struct Flood {
  std::uint64_t accepted = 0;
  std::uint64_t refused = 0;
};

Flood flood(OpenRTM::InPortCdr_ptr target, PayloadRing& payloads) {
  Flood result;
  for (std::size_t i = 0; i < FloodSamples; ++i) {
    const OpenRTM::PortStatus status = target->put(payloads.next());
    if (status == OpenRTM::PORT_OK) {
      ++result.accepted;
    } else if (status == OpenRTM::BUFFER_FULL) {
      ++result.refused;
    } else {
      throw std::runtime_error("put returned status " + std::to_string(status));
    }
  }
  return result;
}

void memoryFigures(LoopbackOrb& orb, ReceiverProcess& child) {
  PayloadRing payloads(FloodPayload);
  const double offeredMiB = static_cast<double>(FloodSamples * FloodPayload) / (1024.0 * 1024.0);
  const long bufferKiB = static_cast<long>(PortBufferLength * FloodPayload / 1024);
  std::cout << "Memory: " << FloodSamples << " puts of " << sizeLabel(FloodPayload) << " ("
            << offeredMiB << " MiB) that nobody reads; a " << PortBufferLength
            << "-slot buffer holds " << mibLabel(bufferKiB) << ".\n";
  const std::vector<int> widths = {36, 9, 9, 16, 8};
  printRow({"receiver", "accepted", "refused", "peak RSS growth", "/buffer"}, widths);

  auto row = [&](const char* label, const Flood& f, long growthKiB) {
    char ratio[16];
    std::snprintf(ratio, sizeof(ratio), "%.2f",
                  static_cast<double>(growthKiB) / static_cast<double>(bufferKiB));
    printRow(
        {label, std::to_string(f.accepted), std::to_string(f.refused), mibLabel(growthKiB), ratio},
        widths);
  };

  {
    RawEndpoint raw(orb.poa());
    long before = peakRssKiB();
    const Flood f = flood(raw.ref(), payloads);
    row("this process, raw servant (baseline)", f, peakRssKiB() - before);
  }
  {
    ActiveInPort in("memory", orb.orb(), orb.poa());
    ActiveOutPort out("memoryOut", orb.orb(), orb.poa());
    OpenRTM::InPortCdr_var target = orb.endpoint(connectPorts(out.port, in.port.getPortRef()));
    long before = peakRssKiB();
    const Flood f = flood(target.in(), payloads);
    row("this process, InPort", f, peakRssKiB() - before);
  }
  {
    OpenRTM::InPortCdr_var target = orb.endpoint(child.rawIor());
    const long before = std::stol(child.ask("rss"));
    const Flood f = flood(target.in(), payloads);
    row("child over TCP, raw servant (baseline)", f, std::stol(child.ask("rss")) - before);
  }
  {
    ActiveOutPort out("floodOut", orb.orb(), orb.poa());
    CORBA::Object_var obj = orb.orb()->string_to_object(child.floodPortIor().c_str());
    RTC::PortService_var port = RTC::PortService::_narrow(obj);
    OpenRTM::InPortCdr_var target = orb.endpoint(connectPorts(out.port, port.in()));
    const long before = std::stol(child.ask("rss"));
    const Flood f = flood(target.in(), payloads);
    row("child over TCP, InPort", f, std::stol(child.ask("rss")) - before);
  }
  std::cout << "  /buffer = growth / what the buffer holds; refused = BUFFER_FULL answers.\n\n";
}

// Rates of the three put paths for one place of the receiver (child or this process).
struct PutRates {
  std::vector<double> raw, put, write;
  std::uint64_t refused = 0;
};

// Where the put-path figures send to: a raw endpoint, and a connected InPort that is drained.
struct PutTargets {
  OpenRTM::InPortCdr_ptr raw;
  OpenRTM::InPortCdr_ptr port;     // the InPort's published endpoint
  RTC::OutPort<TimedString>* out;  // connected to the same InPort
  // Blocks until the InPort's reader has seen count samples in all; returns the last length.
  std::function<std::size_t(std::uint64_t)> drainedUpTo;
};

void putFigures(const char* title, const char* note, PutTargets& targets,
                std::size_t SizePlan::*samples) {
  std::cout << title << '\n' << note << '\n';
  const std::vector<int> widths = {7, 8, 11, 13, 6, 13, 6, 8};
  printRow({"payload", "samples", "raw put/s", "InPort put/s", "ratio", "OutPort wr/s", "ratio",
            "refused"},
           widths);
  std::uint64_t delivered = 0;
  for (const SizePlan& plan : Plans) {
    const std::size_t n = plan.*samples;
    PayloadRing payloads(plan.payload);
    TimedString sample = makeSample(plan.payload);
    putLoop(targets.raw, payloads, Warmup);
    putLoop(targets.port, payloads, Warmup);
    delivered += Warmup;
    targets.drainedUpTo(delivered);

    PutRates rates;
    for (int r = 0; r < Repeats; ++r) {
      const Run raw = putLoop(targets.raw, payloads, n);
      rates.raw.push_back(static_cast<double>(n) / raw.seconds);

      // Timed until the reader has the last sample, so a backlog is not counted as speed.
      auto start = Clock::now();
      const Run put = putLoop(targets.port, payloads, n);
      delivered += n;
      checkLength(targets.drainedUpTo(delivered), plan.payload);
      rates.put.push_back(static_cast<double>(n) / secondsSince(start));
      rates.refused += put.refused;

      start = Clock::now();
      const Run write = writeLoop(*targets.out, sample, n);
      delivered += n;
      checkLength(targets.drainedUpTo(delivered), plan.payload);
      rates.write.push_back(static_cast<double>(n) / secondsSince(start));
      rates.refused += write.refused;
    }
    const double raw = median(rates.raw);
    const double put = median(rates.put);
    const double write = median(rates.write);
    printRow({sizeLabel(plan.payload), std::to_string(n), rateLabel(raw), rateLabel(put),
              ratioLabel(put, raw), rateLabel(write), ratioLabel(write, raw),
              std::to_string(rates.refused)},
             widths);
  }
  std::cout << '\n';
}

void crossProcessFigures(LoopbackOrb& orb, ReceiverProcess& child) {
  OpenRTM::InPortCdr_var raw = orb.endpoint(child.rawIor());
  CORBA::Object_var obj = orb.orb()->string_to_object(child.inPortIor().c_str());
  RTC::PortService_var port = RTC::PortService::_narrow(obj);
  ActiveOutPort out("remoteOut", orb.orb(), orb.poa());
  OpenRTM::InPortCdr_var endpoint = orb.endpoint(connectPorts(out.port, port.in()));
  PutTargets targets{
      raw.in(), endpoint.in(), &out.port, [&child](std::uint64_t count) {
        return static_cast<std::size_t>(std::stoul(child.ask("drained " + std::to_string(count))));
      }};
  putFigures(
      "Cross-process put over TCP on 127.0.0.1 (this process sends, a forked child "
      "receives)",
      "  raw put: put on a servant that only returns PORT_OK; InPort put: put on the "
      "endpoint an InPort\n  published through connect(), drained by a reader thread "
      "(isNew/isEmpty/read); OutPort wr:\n  OutPort::write over the same connection.",
      targets, &SizePlan::remote);
  child.ask("rest");
}

void colocatedFigures(LoopbackOrb& orb) {
  RawEndpoint raw(orb.poa());
  ActiveInPort in("local", orb.orb(), orb.poa());
  ActiveOutPort out("localOut", orb.orb(), orb.poa());
  OpenRTM::InPortCdr_var endpoint = orb.endpoint(connectPorts(out.port, in.port.getPortRef()));
  Drainer drainer(in);
  PutTargets targets{raw.ref(), endpoint.in(), &out.port, [&drainer](std::uint64_t count) {
                       drainer.waitFor(count);
                       return drainer.lastLength();
                     }};
  putFigures(
      "In-process put (colocated: the ORB calls the servant directly, nothing is "
      "marshalled)",
      "  the same three paths, sender and receiver in this process.", targets,
      &SizePlan::colocated);
}

// The reader's side alone: isEmpty/read over a pre-filled buffer against a deque under a mutex.
void drainFigures(LoopbackOrb& orb) {
  std::cout << "Drain of a pre-filled buffer of " << DrainBatch
            << " samples (filling is not timed)\n"
               "  deque pop: std::deque<std::string> pop under a std::mutex; InPort read: "
               "isNew, then read\n  until isEmpty, as the component does.\n";
  const std::vector<int> widths = {7, 8, 13, 13, 6};
  printRow({"payload", "samples", "deque pop/s", "InPort rd/s", "ratio"}, widths);

  ActiveInPort in("drain", orb.orb(), orb.poa(), static_cast<int>(DrainBatch));
  RTC::InPort<TimedString>& port = in.port;
  // A batch of the largest payload is more than the port's default byte budget.
  RTC::PortLimits limits;
  limits.maxBufferedBytes = 2 * DrainBatch * (Plans[std::size(Plans) - 1].payload + 256);
  port.setLimits(limits);
  ActiveOutPort out("drainOut", orb.orb(), orb.poa());
  OpenRTM::InPortCdr_var endpoint = orb.endpoint(connectPorts(out.port, port.getPortRef()));

  // Guards queue, as a buffer shared between a writer and a reader would need.
  std::mutex queueMutex;
  std::deque<std::string> queue;
  std::string text;

  for (const SizePlan& plan : Plans) {
    PayloadRing payloads(plan.payload);
    const std::string sampleText(plan.payload - TimedStringOverhead, 'x');
    std::vector<double> dequeRates;
    std::vector<double> portRates;
    for (int r = 0; r < Repeats; ++r) {
      double dequeSeconds = 0;
      double portSeconds = 0;
      for (std::size_t round = 0; round < plan.drainRounds; ++round) {
        for (std::size_t i = 0; i < DrainBatch; ++i) {
          std::lock_guard<std::mutex> lock(queueMutex);
          queue.push_back(sampleText);
        }
        std::size_t popped = 0;
        auto start = Clock::now();
        for (;;) {
          std::lock_guard<std::mutex> lock(queueMutex);
          if (queue.empty()) {
            break;
          }
          text = std::move(queue.front());
          queue.pop_front();
          ++popped;
        }
        dequeSeconds += secondsSince(start);

        putLoop(endpoint.in(), payloads, DrainBatch);
        std::size_t read = 0;
        start = Clock::now();
        if (port.isNew()) {
          while (!port.isEmpty()) {
            if (port.read()) {
              ++read;
            }
          }
        }
        portSeconds += secondsSince(start);
        if (popped != DrainBatch || read != DrainBatch) {
          throw std::runtime_error("drained " + std::to_string(read) + " and popped " +
                                   std::to_string(popped) + " of " + std::to_string(DrainBatch));
        }
        checkLength(std::strlen(in.value.data.in()), plan.payload);
      }
      const double total = static_cast<double>(plan.drainRounds * DrainBatch);
      dequeRates.push_back(total / dequeSeconds);
      portRates.push_back(total / portSeconds);
    }
    const double dequeRate = median(dequeRates);
    const double portRate = median(portRates);
    printRow({sizeLabel(plan.payload), std::to_string(plan.drainRounds * DrainBatch),
              rateLabel(dequeRate), rateLabel(portRate), ratioLabel(portRate, dequeRate)},
             widths);
  }
  std::cout << '\n';
}

int run() {
  ReceiverProcess child;  // before the ORB: fork must not copy its threads
  LoopbackOrb orb("bench_put_path");
  const auto start = Clock::now();
  std::cout << "Put path of the input port (" << usableProcessors()
            << " processors). Rates are samples per second, median of " << Repeats
            << " runs;\nratio = runtime rate / baseline rate of the same run (1.00: as fast as "
               "the baseline).\nPayload = CDR octets of one TimedString as put carries them (16 B "
               "holds a 3-character text).\n\n";
  memoryFigures(orb, child);
  crossProcessFigures(orb, child);
  colocatedFigures(orb);
  drainFigures(orb);
  char total[32];
  std::snprintf(total, sizeof(total), "%.1f", secondsSince(start));
  std::cout << "Total " << total << " s.\n";
  return 0;
}

}  // namespace

int main() {
  return runBenchmark("bench_put_path", run);
}
