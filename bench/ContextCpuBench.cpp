// SPDX-License-Identifier: Apache-2.0
// What an execution context's thread costs: idle (no active member) and active with a member
// whose onExecute does nothing, against a bare absolute clock_nanosleep loop at the same rate
// (and the same loop sleeping the way the context does, to tell the sleep from the period's work).
//
// Usage: bench_context_cpu [SECONDS_PER_WINDOW [ROUNDS]]   (default 1 s, 20 rounds)
//        bench_context_cpu --smoke                           (0.2 s, 1 round)
//
// CPU time is the thread's own (its CPU clock, nanoseconds), wake-ups its voluntary context
// switches from /proc/self/task/<tid>/status. Each thread is measured beside a bare loop in the
// same window and compared with it; the figures are medians over the rounds.
#include "BenchSupport.h"
#include "execution/InterruptibleSleep.h"

#include <rtm/DataFlowComponentBase.h>
#include <rtm/detail/RuntimeAccess.h>
#include <rtm/idl/RTCSkel.h>

#include <dirent.h>
#include <pthread.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace tolvan::bench;

double g_window = 1.0;
int g_rounds = 20;

// The CPU time and wake-ups of one thread of this process, by its kernel thread id.
struct ThreadUsage {
  double cpuSeconds = 0.0;
  long wakeups = 0;
};

ThreadUsage usageOf(pid_t tid) {
  ThreadUsage usage;
  // The kernel's per-thread CPU clock id for tid (what pthread_getcpuclockid builds).
  const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
  timespec cpu{};
  if (clock_gettime(clock, &cpu) != 0) {
    throw std::runtime_error("no CPU clock for thread " + std::to_string(tid));
  }
  usage.cpuSeconds = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9;
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, key.size(), key) == 0) {
      usage.wakeups = std::stol(line.substr(key.size()));
    }
  }
  return usage;
}

std::set<pid_t> threadIds() {
  std::set<pid_t> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) {
    throw std::runtime_error("cannot list /proc/self/task");
  }
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') {
      ids.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
  }
  closedir(dir);
  return ids;
}

// One thread's figures over a window: share of a core and wake-ups a second.
struct Figures {
  double cpuShare;
  double wakeupsPerSecond;
};

// Measures threads over the same window, so that each shares the machine's moment (frequency,
// other load, which cores sleep) with the baseline it is compared to.
std::vector<Figures> measureTogether(const std::vector<pid_t>& tids, double seconds) {
  std::vector<ThreadUsage> before;
  for (pid_t tid : tids) {
    before.push_back(usageOf(tid));
  }
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  std::vector<Figures> figures;
  for (std::size_t i = 0; i < tids.size(); ++i) {
    const ThreadUsage after = usageOf(tids[i]);
    const double elapsed = secondsSince(start);
    figures.push_back({(after.cpuSeconds - before[i].cpuSeconds) / elapsed,
                       static_cast<double>(after.wakeups - before[i].wakeups) / elapsed});
  }
  return figures;
}

// The baseline: a thread that sleeps to absolute deadlines at rate and does nothing else, in
// clock_nanosleep or in the context's own InterruptibleSleep.
class BareSleepLoop {
public:
  BareSleepLoop(double rate, bool interruptible)
      : m_thread([this, rate, interruptible] { loop(rate, interruptible); }) {
    while (m_tid.load() == 0) {
      std::this_thread::yield();
    }
  }
  ~BareSleepLoop() {
    m_stop = true;
    m_thread.join();
  }
  BareSleepLoop(const BareSleepLoop&) = delete;
  BareSleepLoop& operator=(const BareSleepLoop&) = delete;

  pid_t tid() const { return m_tid.load(); }

private:
  void loop(double rate, bool interruptible) {
    m_tid = static_cast<pid_t>(gettid());
    RTC::detail::InterruptibleSleep sleep;
    const long period = static_cast<long>(1e9 / rate);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    while (!m_stop.load(std::memory_order_relaxed)) {
      deadline.tv_nsec += period;
      while (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
      }
      if (interruptible) {
        sleep.sleepUntil(RTC::detail::ExecutionClock::time_point(
            std::chrono::seconds(deadline.tv_sec) + std::chrono::nanoseconds(deadline.tv_nsec)));
      } else {
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
      }
    }
  }

  std::atomic<bool> m_stop{false};
  std::atomic<pid_t> m_tid{0};
  std::thread m_thread;  // last: starts once the members it uses exist
};

// A component with nothing to do each period.
class EmptyComponent : public RTC::DataFlowComponentBase {
public:
  EmptyComponent() : RTC::DataFlowComponentBase(nullptr) {}
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override { return RTC::RTC_OK; }
};

// A component at rate with its own context, and that context's thread.
class ContextUnderTest {
public:
  ContextUnderTest(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa, double rate)
      : m_comp(new EmptyComponent) {
    coil::Properties prop;
    prop.setProperty("instance_name", "Bench0");
    prop.setProperty("exec_cxt.periodic.rate", std::to_string(rate));
    m_comp->setProperties(prop);
    if (!RTC::detail::ComponentAccess::activateServant(*m_comp, orb, poa)) {
      throw std::runtime_error("cannot activate the component");
    }
    const std::set<pid_t> before = threadIds();
    if (m_comp->initialize() != RTC::RTC_OK) {
      throw std::runtime_error("cannot initialise the component");
    }
    for (pid_t tid : threadIds()) {
      if (before.count(tid) == 0) {
        m_tid = tid;
      }
    }
    if (m_tid == 0) {
      throw std::runtime_error("the context's thread was not found");
    }
    RTC::ExecutionContextList_var owned = m_comp->getObjRef()->get_owned_contexts();
    m_context = RTC::ExecutionContext::_duplicate(owned[0]);
  }
  ~ContextUnderTest() {
    RTC::detail::ComponentAccess::deactivateServants(*m_comp);
    delete m_comp;
  }
  ContextUnderTest(const ContextUnderTest&) = delete;
  ContextUnderTest& operator=(const ContextUnderTest&) = delete;

  pid_t tid() const { return m_tid; }
  void setActive(bool active) {
    const RTC::ReturnCode_t ret = active ? m_context->activate_component(m_comp->getObjRef())
                                         : m_context->deactivate_component(m_comp->getObjRef());
    if (ret != RTC::RTC_OK) {
      throw std::runtime_error("the transition was refused");
    }
  }

private:
  EmptyComponent* m_comp;  // deleted after its servants are deactivated, as a factory does
  pid_t m_tid = 0;
  RTC::ExecutionContext_var m_context;
};

// A thread's figures in each round, and the bare loop's in the same windows.
struct PairedSeries {
  std::vector<double> cpu, loopCpu, wakes;

  void add(const Figures& figures, const Figures& loop) {
    cpu.push_back(figures.cpuShare);
    loopCpu.push_back(loop.cpuShare);
    wakes.push_back(figures.wakeupsPerSecond);
  }
  // Each round's ratio to its own baseline; NaN when the baseline took no CPU.
  std::vector<double> ratios() const {
    std::vector<double> values;
    for (std::size_t i = 0; i < cpu.size(); ++i) {
      values.push_back(loopCpu[i] > 0.0 ? cpu[i] / loopCpu[i] : std::nan(""));
    }
    return values;
  }
};

std::string format(const char* pattern, double value) {
  char text[48];
  std::snprintf(text, sizeof(text), pattern, value);
  return text;
}

void printRow(const std::string& rate, const char* thread, const PairedSeries& series,
              bool periodic, double perSecond) {
  const std::vector<double> ratios = series.ratios();
  const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
  std::vector<double> extra;
  for (std::size_t i = 0; i < series.cpu.size(); ++i) {
    extra.push_back((series.cpu[i] - series.loopCpu[i]) / perSecond * 1e6);
  }
  const bool paired = !std::isnan(median(ratios));
  std::printf("%-8s %-24s %10s %9s %13s %11s %9.0f\n", rate.c_str(), thread,
              format("%.3f %%", median(series.cpu) * 100.0).c_str(),
              paired ? format("%.2fx", median(ratios)).c_str() : "-",
              paired ? (format("%.2f", *lowest) + "-" + format("%.2fx", *highest)).c_str() : "-",
              periodic ? format("%+.2f", median(extra)).c_str() : "-", median(series.wakes));
}

int run() {
  int argc = 1;
  std::string name = "bench_context_cpu";
  char* argv[] = {name.data(), nullptr};
  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(obj);
  {
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();
  }
  std::printf(
      "execution context thread CPU, %.1f s windows, %d rounds; each thread is measured "
      "beside a bare clock_nanosleep loop\nin the same window, \"vs loop\" is the median "
      "of those paired ratios, \"range\" their lowest and highest\n",
      g_window, g_rounds);
  std::printf("%-8s %-24s %10s %9s %13s %11s %9s\n", "rate", "thread", "CPU", "vs loop", "range",
              "us/period", "wakes/s");
  for (double rate : {1000.0, 10000.0}) {
    PairedSeries loop, ownSleep, idle, active;
    ContextUnderTest context(orb, poa, rate);
    for (int round = 0; round < g_rounds; ++round) {
      {
        const BareSleepLoop bare(rate, false);
        const BareSleepLoop interruptible(rate, true);
        const std::vector<Figures> window =
            measureTogether({bare.tid(), interruptible.tid(), context.tid()}, g_window);
        loop.add(window[0], window[0]);
        ownSleep.add(window[1], window[0]);
        idle.add(window[2], window[0]);
      }
      context.setActive(true);
      {
        const BareSleepLoop bare(rate, false);
        const std::vector<Figures> window = measureTogether({bare.tid(), context.tid()}, g_window);
        active.add(window[1], window[0]);
      }
      context.setActive(false);
    }
    const std::string label = rateLabel(rate) + "Hz";
    printRow(label, "bare clock_nanosleep", loop, true, rate);
    printRow(label, "bare InterruptibleSleep", ownSleep, true, rate);
    printRow(label, "context, no active", idle, false, rate);
    printRow(label, "context, one active", active, true, rate);
  }
  orb->destroy();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --smoke (the test script's run): one short round, to show it still builds and runs.
  if (argc > 1 && std::string(argv[1]) == "--smoke") {
    g_window = 0.2;
    g_rounds = 1;
  } else if (argc > 1) {
    g_window = std::atof(argv[1]);
  }
  if (argc > 2 && std::string(argv[1]) != "--smoke") {
    g_rounds = std::atoi(argv[2]);
  }
  if (!(g_window > 0.0) || g_rounds < 1) {
    std::fprintf(stderr, "usage: bench_context_cpu [SECONDS_PER_WINDOW [ROUNDS]]\n");
    return 2;
  }
  return runBenchmark("bench_context_cpu", run);
}
