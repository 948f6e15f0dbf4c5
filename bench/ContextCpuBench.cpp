// SPDX-License-Identifier: Apache-2.0
// What an execution context's thread costs: idle (no active member) and active with a member
// whose onExecute does nothing, against a bare absolute clock_nanosleep loop at the same rate
// (and the same loop sleeping the way the context does, to tell the sleep from the period's work).
//
// Usage: bench_context_cpu [SECONDS_PER_WINDOW [ROUNDS]]   (default 2 s, 5 rounds)
//        bench_context_cpu --smoke                           (0.2 s, 1 round)
//
// CPU time is the thread's own (its CPU clock, nanoseconds), wake-ups its voluntary context
// switches from /proc/self/task/<tid>/status. Windows run interleaved, figures are medians.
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

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace tolvan::bench;

double g_window = 2.0;
int g_rounds = 5;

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

// One window's figures: share of a core and wake-ups a second.
struct Figures {
  double cpuShare;
  double wakeupsPerSecond;
};

Figures measure(pid_t tid, double seconds) {
  const ThreadUsage before = usageOf(tid);
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const ThreadUsage after = usageOf(tid);
  const double elapsed = secondsSince(start);
  return {(after.cpuSeconds - before.cpuSeconds) / elapsed,
          static_cast<double>(after.wakeups - before.wakeups) / elapsed};
}

// The baseline: a thread that sleeps to absolute deadlines at rate and does nothing else, in
// clock_nanosleep or in the context's own InterruptibleSleep.
Figures bareSleepLoop(double rate, double seconds, bool interruptible) {
  std::atomic<bool> stop{false};
  std::atomic<pid_t> tid{0};
  std::thread loop([&] {
    tid = static_cast<pid_t>(gettid());
    RTC::detail::InterruptibleSleep sleep;
    const long period = static_cast<long>(1e9 / rate);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    while (!stop.load(std::memory_order_relaxed)) {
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
  });
  while (tid.load() == 0) {
    std::this_thread::yield();
  }
  const Figures figures = measure(tid.load(), seconds);
  stop = true;
  loop.join();
  return figures;
}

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
    if (!RTC::detail::ComponentRuntime::activateServant(*m_comp, orb, poa)) {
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
    RTC::detail::ComponentRuntime::deactivateServants(*m_comp);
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

std::string percent(double share) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f %%", share * 100.0);
  return text;
}

// What a period costs beyond the bare loop's, from the shares of a core at rate.
std::string extraPerPeriod(double share, double baseline, double rate) {
  char text[32];
  std::snprintf(text, sizeof(text), "%+.2f", (share - baseline) / rate * 1e6);
  return text;
}

std::string ratio(double value, double baseline) {
  char text[32];
  if (baseline <= 0.0) {
    return "-";
  }
  std::snprintf(text, sizeof(text), "%.2fx", value / baseline);
  return text;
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
  std::printf("execution context thread CPU, %.1f s windows, median of %d rounds\n", g_window,
              g_rounds);
  std::printf("%-8s %-24s %10s %10s %12s %12s\n", "rate", "thread", "CPU", "vs loop", "us/period",
              "wakes/s");
  for (double rate : {1000.0, 10000.0}) {
    std::vector<double> loopCpu, ownSleepCpu, idleCpu, activeCpu;
    std::vector<double> loopWakes, ownSleepWakes, idleWakes, activeWakes;
    ContextUnderTest context(orb, poa, rate);
    for (int round = 0; round < g_rounds; ++round) {
      const Figures loop = bareSleepLoop(rate, g_window, false);
      const Figures ownSleep = bareSleepLoop(rate, g_window, true);
      const Figures idle = measure(context.tid(), g_window);
      context.setActive(true);
      const Figures active = measure(context.tid(), g_window);
      context.setActive(false);
      loopCpu.push_back(loop.cpuShare);
      ownSleepCpu.push_back(ownSleep.cpuShare);
      ownSleepWakes.push_back(ownSleep.wakeupsPerSecond);
      idleCpu.push_back(idle.cpuShare);
      activeCpu.push_back(active.cpuShare);
      loopWakes.push_back(loop.wakeupsPerSecond);
      idleWakes.push_back(idle.wakeupsPerSecond);
      activeWakes.push_back(active.wakeupsPerSecond);
    }
    const double loop = median(loopCpu);
    const std::string label = rateLabel(rate) + "Hz";
    const auto row = [&](const char* thread, const std::vector<double>& cpu,
                         const std::vector<double>& wakes, bool periodic) {
      const double share = median(cpu);
      std::printf("%-8s %-24s %10s %10s %12s %12.0f\n", label.c_str(), thread,
                  percent(share).c_str(), ratio(share, loop).c_str(),
                  periodic ? extraPerPeriod(share, loop, rate).c_str() : "-", median(wakes));
    };
    row("bare clock_nanosleep", loopCpu, loopWakes, true);
    row("bare InterruptibleSleep", ownSleepCpu, ownSleepWakes, true);
    row("context, no active", idleCpu, idleWakes, false);
    row("context, one active", activeCpu, activeWakes, true);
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
