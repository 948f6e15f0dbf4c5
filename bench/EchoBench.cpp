// SPDX-License-Identifier: Apache-2.0
// rtc-echo against the least a receiver can do, and against TolvanComp, on the same stream;
// what --stats costs; and its memory over a long stream.
//
// Usage: bench_echo [--smoke] [--out DIR] [--samples N] [--repeats N] [--long N]
//
// This process holds the publisher: a component with an OutPort<TimedString> "out" on
// 127.0.0.1, writing samples of 10 characters with flush, so that each write waits for its put
// and the rate is how fast the receiver answers (BUFFER_FULL is written again). Receivers, each
// its own process, connected in turn to the same port:
// - raw: a bare InPortCdr servant that counts and answers PORT_OK (the baseline);
// - rtc-echo, printing each sample into /dev/null (and with --stats);
// - TolvanComp, printing each sample to a file.
// A run is timed from the first write until the receiver has all the samples.
#include "BenchOrb.h"
#include "BenchProcess.h"
#include "BenchSupport.h"

#include <rtm/CorbaNaming.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/OutPort.h>
#include <rtm/detail/ConnectorProfileBuilder.h>
#include <rtm/detail/RuntimeAccess.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace tolvan::bench;
using namespace std::chrono_literals;

namespace {

// The defaults describe a full run. parseOptions overwrites them from left to right, so a later
// option wins over an earlier one.
struct Options {
  bool smoke = false;
  long samples = 200000;
  int repeats = 5;
  long longStream = 10000000;
  std::string out;  // where the receivers' files go; empty: <build>/bench/results-echo
};

class Publisher : public RTC::DataFlowComponentBase {
public:
  Publisher() : RTC::DataFlowComponentBase(nullptr), m_out("out", m_value) {}
  RTC::OutPort<RTC::TimedString>& out() { return m_out; }
  RTC::TimedString& value() { return m_value; }

private:
  // Declared ahead of m_out, because members are built in this order and the port is bound to this
  // variable: writeAll fills it, and write() without an argument sends it.
  RTC::TimedString m_value;
  RTC::OutPort<RTC::TimedString> m_out;
};

// RUSAGE_CHILDREN counts children that have ended and been waited for. A reading taken while a
// receiver runs holds none of its CPU, and one taken after its end holds all of it, start-up
// included. TolvanComp and the name server, still running, add nothing. Example: 1 s 600000 us of
// user time and 0 s 700000 us of system time give 1 + 1300000 / 1e6 = 2.3.
double childCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long rssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // rfind from position 0 is a prefix test. For "VmRSS:    5120 kB", substr(6) drops the key,
    // and stol skips the blanks and stops at the unit: 5120.
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  // No such line: the process is gone, or has ended and holds no memory any more.
  return -1;
}

// Waits until ready() or the limit; throws with what when it never is.
template <class Ready>
void waitFor(Ready ready, std::chrono::milliseconds limit, const std::string& what) {
  const auto end = Clock::now() + limit;
  // The condition is tested before the clock, so it gets one more try after the last sleep, and a
  // condition that already holds succeeds whatever the limit.
  while (!ready()) {
    if (Clock::now() >= end) {
      throw std::runtime_error(what);
    }
    // tolvan() waits here inside its timed part, so up to one sleep may count into that run's
    // time.
    std::this_thread::sleep_for(2ms);
  }
}

class EchoLab {
public:
  explicit EchoLab(const Options& options) : m_options(options) {
    // The program lies in <build>/bench, so its folder's parent is the build folder, from which
    // program() finds the receivers.
    const fs::path self = fs::canonical("/proc/self/exe").parent_path();
    m_build = self.parent_path();
    m_out = options.out.empty() ? self / "results-echo" : fs::path(options.out) / "echo";
    fs::create_directories(m_out);
    m_owned = std::make_unique<Publisher>();
    m_pub = m_owned.get();
    coil::Properties properties;
    properties.setProperty("instance_name", "Pub0");
    m_pub->setProperties(properties);
    if (!RTC::detail::ComponentAccess::activateServant(*m_pub, m_loopback.orb(), m_loopback.poa()) ||
        !m_pub->addOutPort("out", m_pub->out())) {
      throw std::runtime_error("the publisher could not be activated");
    }
    CORBA::String_var ior = m_loopback.orb()->object_to_string(m_pub->getObjRef());
    // The publisher's stringified reference and the port's name: rtc-echo gets this as its last
    // argument, so its runs need no name server.
    m_target = std::string(ior.in()) + ":out";
  }

  // The order matters: the child processes go first, then the servants are deactivated, and then
  // the publisher they belong to is deleted. m_loopback, a member, is destroyed after this body,
  // so the ORB is there throughout. This also runs when a benchmark throws halfway.
  ~EchoLab() {
    m_tolvan.reset();
    m_names.reset();
    RTC::detail::ComponentAccess::deactivateServants(*m_pub);
    m_owned.reset();
  }
  EchoLab(const EchoLab&) = delete;
  EchoLab& operator=(const EchoLab&) = delete;

  std::string program(const char* relative) const { return (m_build / relative).string(); }

  // Writes count samples, each again while a receiver answers BUFFER_FULL.
  void writeAll(long count) {
    RTC::OutPort<RTC::TimedString>& out = m_pub->out();
    char text[16];
    for (long i = 0; i < count; ++i) {
      // The remainder keeps the number to nine digits, so each text is 10 characters and fits the
      // buffer with its end mark; sample 1000000000 would be "s000000000" again. tolvan() counts
      // on this fixed length.
      std::snprintf(text, sizeof text, "s%09ld", i % 1000000000);
      RTC::TimedString& value = m_pub->value();
      // The cast chooses the assignment that copies. By the CORBA mapping, a plain char* would be
      // adopted and later freed, and this one is on the stack.
      value.data = static_cast<const char*>(text);
      const auto since = std::chrono::system_clock::now().time_since_epoch();
      value.tm.sec = static_cast<CORBA::ULong>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
      // Relies on system_clock counting nanoseconds, as libstdc++'s does: a count of
      // 1700000000123456789 gives sec 1700000000 and nsec 123456789. A sample written again keeps
      // its first time.
      value.tm.nsec = static_cast<CORBA::ULong>(since.count() % 1000000000);
      for (;;) {
        out.write();
        const auto statuses = out.getStatusList();
        // One BUFFER_FULL among the connections repeats the write for the whole port, so a second
        // receiver that had taken the sample would get it twice: hence one receiver at a time. Any
        // other status moves on to the next sample.
        if (std::find(statuses.begin(), statuses.end(), OpenRTM::BUFFER_FULL) == statuses.end()) {
          break;
        }
        // Gives the processor to the receiver without adding a fixed sleep to the measured time.
        std::this_thread::yield();
      }
    }
  }

  // Waits for exactly count connections: 1 before a stream starts, since what is written earlier
  // would miss the receiver, and 0 after it, so that the next receiver has the port to itself.
  void waitForConnections(int count) {
    waitFor([&] { return m_pub->out().connectorCount() == count; }, 20s,
            "the receiver did not connect");
  }

  struct Run {
    double rate = 0;        // samples per second
    double cpuPerSample = 0;  // seconds of the receiver's CPU
  };

  Run raw(long count) {
    const fs::path socket = m_out / ("raw-" + std::to_string(::getpid()) + ".sock");
    fs::remove(socket);
    Process sink({program("bench/helpers/helper_raw_inport"), std::to_string(count),
                  socket.string()},
                 ErrTarget{});
    // The helper's first line is its servant's IOR, so once it has arrived there is something to
    // connect to.
    const std::optional<std::string> ior = sink.readLine();
    if (!ior) {
      throw std::runtime_error("the raw receiver said nothing");
    }
    RTC::ConnectorProfile profile = RTC::detail::ConnectorProfileBuilder("raw")
                                        .id("raw-" + std::to_string(++m_runs))
                                        .port(m_pub->out().getPortRef())
                                        .pushOverCdr()
                                        .subscriptionType("flush")
                                        .dataType("IDL:RTC/TimedString:1.0")
                                        .property("dataport.corba_cdr.inport_ior", *ior)
                                        .build();
    // The bare servant has no port of its own to take part in a connect, so the publisher's port
    // alone is notified, with the servant's IOR as a property and the connector id set by hand.
    if (m_pub->out().notify_connect(profile) != RTC::RTC_OK) {
      throw std::runtime_error("the raw receiver could not be connected");
    }
    const double cpuBefore = childCpuSeconds();
    const auto start = Clock::now();
    writeAll(count);
    // The helper was given count and ends by itself after it. Waiting for its end stops the clock
    // and also makes its CPU show up in childCpuSeconds(), so its shutdown is part of both
    // figures, as in echo().
    if (!sink.waitFor(60s)) {
      throw std::runtime_error("the raw receiver did not end");
    }
    // For example, 200000 samples in 4 s with 1 s of CPU give 50000 samples/s and 5 us a sample.
    Run run{static_cast<double>(count) / secondsSince(start),
            (childCpuSeconds() - cpuBefore) / static_cast<double>(count)};
    // The receiver has ended, but its connector would stay in the port and get the next run's
    // writes too.
    m_pub->out().disconnect(profile.connector_id.in());
    fs::remove(socket);
    return run;
  }

  Run echo(long count, const std::vector<std::string>& extra, bool watchMemory = false) {
    std::vector<std::string> argv{program("tools/rtc-echo"), "--subscription", "flush",
                                  "--count", std::to_string(count)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(m_target);
    const fs::path err = m_out / "echo.err";
    Process echo(argv, ErrTarget{ErrTarget::File, err.string(), -1}, {}, "/dev/null");
    waitForConnections(1);
    const double cpuBefore = childCpuSeconds();
    const auto start = Clock::now();
    if (watchMemory) {
      // Memory after each tenth of the stream: flat means the same from the first on.
      const long tenth = count / 10;
      // The parts add up to the count rtc-echo waits for when that is a multiple of ten, as both
      // built-in lengths are: 20000 gives ten parts of 2000.
      for (int part = 1; part <= 10; ++part) {
        writeAll(tenth);
        m_rss.push_back(rssKiB(echo.pid()));
      }
    } else {
      writeAll(count);
    }
    if (!echo.waitFor(120s)) {
      throw std::runtime_error("rtc-echo did not end");
    }
    Run run{static_cast<double>(count) / secondsSince(start),
            (childCpuSeconds() - cpuBefore) / static_cast<double>(count)};
    std::ifstream errFile(err);
    const std::string said((std::istreambuf_iterator<char>(errFile)),
                           std::istreambuf_iterator<char>());
    // Read after rtc-echo's end, so its closing summary is complete. The line break makes the
    // match cover the whole number. A run with losses is an error, not a slower figure.
    if (said.find("dropped 0\n") == std::string::npos) {
      throw std::runtime_error("rtc-echo did not print every sample: " + said);
    }
    waitForConnections(0);
    return run;
  }

  // TolvanComp, registered with a private name server, connected once and active.
  void startTolvan() {
    const std::string port = std::to_string(freeLoopbackPort());
    const fs::path data = m_out / "names";
    // omniNames -start begins a new log and refuses a folder that already has one, so an earlier
    // run's data must go.
    fs::remove_all(data);
    fs::create_directories(data);
    m_names = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/omniNames", "-start", port, "-ignoreport",
                                 "-ORBendPoint", "giop:tcp:127.0.0.1:" + port, "-datadir",
                                 data.string()},
        ErrTarget{});
    const std::string server = "127.0.0.1:" + port;
    m_tolvanOut = m_out / "tolvan.err";
    m_tolvan = std::make_unique<Process>(
        std::vector<std::string>{program("host/TolvanComp"), "-o", "corba.nameservers:" + server,
                                 "-o", "corba.endpoints:127.0.0.1:", "-o", "logger.enable:NO"},
        ErrTarget{ErrTarget::File, m_tolvanOut.string(), -1});
    RTC::RTObject_var component;
    waitFor(
        [&] {
          // Until omniNames listens and TolvanComp has bound its name, these calls throw. Each
          // exception means "not yet"; let through, it would end the wait at the first try.
          try {
            RTC::CorbaNaming naming(m_loopback.orb(), server.c_str());
            if (!naming.init()) {
              return false;
            }
            // Zeroed and filled to one less than its size, so the name is terminated even when it
            // is cut short.
            char host[256] = {};
            ::gethostname(host, sizeof host - 1);
            std::string shortHost = host;
            // "alpha.lan" becomes "alpha"; without a dot, find gives npos and the whole name
            // stays.
            shortHost = shortHost.substr(0, shortHost.find('.'));
            CORBA::Object_var obj = naming.resolve((shortHost + ".host_cxt/Tolvan0.rtc").c_str());
            component = RTC::RTObject::_narrow(obj);
            return !CORBA::is_nil(component);
          } catch (...) {
            return false;
          }
        },
        30s, "TolvanComp was not bound");
    RTC::PortServiceList_var ports = component->get_ports();
    RTC::ExecutionContextList_var contexts = component->get_owned_contexts();
    contexts[0]->activate_component(component);
    // The list owns its references and releases them when this method returns, so the member needs
    // one of its own.
    m_tolvanPort = RTC::PortService::_duplicate(ports[0]);
  }

  // Connected for its run only, so that each run has one receiver.
  Run tolvan(long count) {
    RTC::ConnectorProfile profile = RTC::detail::ConnectorProfileBuilder("tolvan")
                                        .ports({m_pub->out().getPortRef(), m_tolvanPort.in()})
                                        .pushOverCdr()
                                        .subscriptionType("flush")
                                        .dataType("IDL:RTC/TimedString:1.0")
                                        .build();
    // Both ends are real ports here, so connect does the whole exchange. It fills in the connector
    // id, which the profile left out and the disconnect below needs.
    if (m_pub->out().connect(profile) != RTC::RTC_OK) {
      throw std::runtime_error("TolvanComp could not be connected");
    }
    // TolvanComp keeps running between runs, so the file already holds its earlier output. The end
    // of a run is seen from the growth: 2000 samples must add 22000 bytes.
    const auto before = fs::file_size(m_tolvanOut);
    const auto wanted = before + static_cast<std::uintmax_t>(count) * 11;  // "s%09d\n"
    // Read from the live process, because childCpuSeconds() would not see one that has not ended.
    const double cpuBefore = cpuSeconds(m_tolvan->pid());
    const auto start = Clock::now();
    writeAll(count);
    waitFor([&] { return fs::file_size(m_tolvanOut) >= wanted; }, 120s,
            "TolvanComp did not print every sample");
    const Run run{static_cast<double>(count) / secondsSince(start),
                  (cpuSeconds(m_tolvan->pid()) - cpuBefore) / static_cast<double>(count)};
    m_pub->out().disconnect(profile.connector_id.in());
    return run;
  }

  void stopTolvan() {
    // The component stops first, while the name server is still there for it to unbind its name.
    // No tolvan() run may follow.
    m_tolvan->stop(SIGTERM, 20s);
    m_names->stop(SIGTERM, 5s);
  }

  const std::vector<long>& rss() const { return m_rss; }

private:
  // A reference, so the options must outlive the lab; main's temporary lives until run() has
  // returned.
  const Options& m_options;
  fs::path m_build;
  fs::path m_out;
  // Declared ahead of the publisher and the port reference, so that it is destroyed after them.
  LoopbackOrb m_loopback{"bench_echo"};
  std::unique_ptr<Publisher> m_owned;  // made once the ORB is up
  // Does not own: m_owned deletes the publisher.
  Publisher* m_pub = nullptr;
  std::string m_target;
  // Numbers the raw connections, so that each run's connector has an id of its own.
  int m_runs = 0;
  std::unique_ptr<Process> m_names;
  std::unique_ptr<Process> m_tolvan;
  fs::path m_tolvanOut;
  RTC::PortService_var m_tolvanPort;
  // Grows by ten values for each echo() that watches memory; run() makes one such call, so front
  // and back are its first and last tenth.
  std::vector<long> m_rss;
};

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i on past the value, so the loop does not take it for an option. Text that is no
    // number makes stol throw, which main reports.
    const auto next = [&]() -> long {
      if (i + 1 >= argc) {
        throw std::runtime_error(arg + " needs a value");
      }
      return std::stol(argv[++i]);
    };
    // Replaces counts given before it: "--samples 500 --smoke" runs 2000 samples, "--smoke
    // --samples 500" runs 500.
    if (arg == "--smoke") {
      options.smoke = true;
      options.samples = 2000;
      options.repeats = 1;
      options.longStream = 20000;
    } else if (arg == "--out") {
      if (i + 1 >= argc) {
        throw std::runtime_error("--out needs a value");
      }
      options.out = argv[++i];
    } else if (arg == "--samples") {
      options.samples = next();
    } else if (arg == "--repeats") {
      options.repeats = static_cast<int>(next());
    } else if (arg == "--long") {
      options.longStream = next();
    } else {
      throw std::runtime_error("unknown option " + arg);
    }
  }
  return options;
}

int run(const Options& options) {
  EchoLab lab(options);
  lab.startTolvan();
  std::vector<double> raw, echo, stats, tolvan, echoCpu, statsCpu;
  // Interleaved, so that a busy moment of the machine falls on every receiver alike.
  for (int r = 0; r < options.repeats; ++r) {
    raw.push_back(lab.raw(options.samples).rate);
    const EchoLab::Run plain = lab.echo(options.samples, {});
    echo.push_back(plain.rate);
    echoCpu.push_back(plain.cpuPerSample);
    const EchoLab::Run withStats = lab.echo(options.samples, {"--stats"});
    stats.push_back(withStats.rate);
    statsCpu.push_back(withStats.cpuPerSample);
    tolvan.push_back(lab.tolvan(options.samples).rate);
  }
  lab.stopTolvan();
  std::printf("bench_echo: %ld samples of 10 characters a run, %d runs, medians; flush, one "
              "publisher in this process, each receiver its own process on 127.0.0.1\n\n",
              options.samples, options.repeats);
  std::printf("%-34s %14s %8s\n", "receiver", "samples/s", "ratio");
  std::printf("%-34s %14s %8s\n", "raw InPortCdr (baseline)", rateLabel(median(raw)).c_str(),
              "1.00");
  // Above 1 means rtc-echo is the faster: medians of 40000 and 50000 samples/s print 0.80.
  std::printf("%-34s %14s %8.2f\n", "rtc-echo (to /dev/null) / raw", rateLabel(median(echo)).c_str(),
              median(echo) / median(raw));
  std::printf("%-34s %14s %8.2f\n", "rtc-echo / TolvanComp (baseline)", "",
              median(echo) / median(tolvan));
  std::printf("%-34s %14s\n", "TolvanComp (printing to a file)", rateLabel(median(tolvan)).c_str());
  // Here the ratio is of costs, so above 1 means --stats takes more CPU; in the throughput line
  // below, a cost shows as less than 1.
  std::printf("\nrtc-echo's CPU a sample: plain %.2f us (baseline), --stats %.2f us: %.2fx\n",
              median(echoCpu) * 1e6, median(statsCpu) * 1e6, median(statsCpu) / median(echoCpu));
  std::printf("rtc-echo --stats / plain rtc-echo, throughput: %.2f\n", median(stats) / median(echo));

  // Wanted for the memory readings it leaves in the lab; its rate is dropped. TolvanComp and the
  // name server have been stopped by now.
  lab.echo(options.longStream, {}, true);
  const std::vector<long>& rss = lab.rss();
  std::printf("\nrtc-echo's resident memory over %ld samples, after each tenth (KiB):", options.longStream);
  for (long kib : rss) {
    std::printf(" %ld", kib);
  }
  // 8000 KiB at first and 8400 at last print 1.05. Without a usable first reading, 0.00 is printed
  // instead of a division by it.
  std::printf("\nlast / first tenth (baseline): %.2f\n",
              rss.empty() || rss.front() <= 0 ? 0.0 : static_cast<double>(rss.back()) / static_cast<double>(rss.front()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parseOptions(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_echo: %s\n", e.what());
    // omniORB's exceptions do not derive from std::exception, so the handler above would let them
    // pass.
    return 1;
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "bench_echo: %s\n", e._name());
    return 1;
  }
}
