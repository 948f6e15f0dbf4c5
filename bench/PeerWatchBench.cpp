// SPDX-License-Identifier: Apache-2.0
// What the input port's peer watch costs: one round over N connections whose peers answer,
// per connection, against asking the same peers one after another on one thread; and one round
// over 100 connections of which 10 never answer, against the call bound and against asking
// them one after another (as the watch did before it asked them side by side).
//
// Usage: bench_peer_watch [--smoke] [--out DIR]   (--out is accepted and unused: no files)
//
// The answering peers are output ports in a child process forked before this process's ORB,
// over TCP on 127.0.0.1; the peers that never answer are loopback sockets that listen and never
// accept. Figures are medians over the rounds.
#include "BenchSupport.h"
#include "LoopbackPeers.h"
#include "port/InPortConnector.h"
#include "port/PeerWatch.h"

#include <rtm/OutPort.h>
#include <rtm/detail/InPortSink.h>
#include "util/RemoteCallLimit.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tolvan::bench;
using RTC::detail::InPortConnector;
using RTC::detail::PeerWatch;

constexpr int AnsweringPeers = 100;
constexpr int HangingPeers = 10;

struct Orb {
  CORBA::ORB_var orb;
  PortableServer::POA_var poa;
};

// An ORB on 127.0.0.1 whose calls can be bounded per thread, as the runtime's.
Orb startOrb(const char* program) {
  std::string args[] = {program, "-ORBendPoint", "giop:tcp:127.0.0.1:",
                        "-ORBsupportPerThreadTimeOut", "1"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                  args[4].data(), nullptr};
  int argc = 5;
  Orb started;
  started.orb = CORBA::ORB_init(argc, argv);
  CORBA::Object_var obj = started.orb->resolve_initial_references("RootPOA");
  started.poa = PortableServer::POA::_narrow(obj);
  PortableServer::POAManager_var manager = started.poa->the_POAManager();
  manager->activate();
  return started;
}

// The child: AnsweringPeers output ports, their references written one a line to out, served
// until the parent closes its end of in.
[[noreturn]] void servePeers(int out, int in) {
  Orb orb = startOrb("bench-peers");
  RTC::TimedString value;
  std::vector<std::unique_ptr<RTC::OutPort<RTC::TimedString>>> ports;
  std::string iors;
  for (int i = 0; i < AnsweringPeers; ++i) {
    ports.push_back(std::make_unique<RTC::OutPort<RTC::TimedString>>("peer", value));
    ports.back()->activate(orb.orb.in(), orb.poa.in());
    CORBA::String_var ior = orb.orb->object_to_string(ports.back()->getPortRef());
    iors += std::string(ior.in()) + "\n";
  }
  for (std::size_t done = 0; done < iors.size();) {
    const ssize_t n = ::write(out, iors.data() + done, iors.size() - done);
    if (n <= 0) {
      ::_exit(1);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(out);
  char byte = 0;
  while (::read(in, &byte, 1) > 0) {
  }
  ::_exit(0);  // its ORB and ports go with the process
}

class PeerProcess {
public:
  PeerProcess() {
    int up[2];
    int down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) {
      throw std::runtime_error("pipe failed");
    }
    m_pid = ::fork();
    if (m_pid < 0) {
      throw std::runtime_error("fork failed");
    }
    if (m_pid == 0) {
      ::close(up[0]);
      ::close(down[1]);
      servePeers(up[1], down[0]);
    }
    ::close(up[1]);
    ::close(down[0]);
    m_keepAlive = down[1];
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(up[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(up[0]);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      m_iors.push_back(text.substr(start, end - start));
    }
    if (m_iors.size() != static_cast<std::size_t>(AnsweringPeers)) {
      throw std::runtime_error("the peer process published " + std::to_string(m_iors.size()) +
                               " references");
    }
  }
  ~PeerProcess() {
    ::close(m_keepAlive);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  const std::vector<std::string>& iors() const { return m_iors; }

private:
  pid_t m_pid = -1;
  int m_keepAlive = -1;
  std::vector<std::string> m_iors;
};

double processCpuSeconds() {
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9;
}

// One connection per peer, as an input port holds them, and a watch over them that never
// retires (the rounds measured must all ask every peer).
class WatchedConnections {
public:
  WatchedConnections(Orb& orb, const std::vector<RTC::PortService_ptr>& peers,
                     std::chrono::milliseconds checkInterval)
      : m_watch(PeerWatch::PortAccess{[this] { return m_connectors; },
                                      [this] { return m_limits; },
                                      [this](const InPortConnector&, const std::string&) {
                                        ++m_retired;
                                      }}) {
    m_limits.checkInterval = checkInterval;
    m_limits.unreachableTimeout = std::chrono::hours(1);
    RTC::detail::SinkSettings settings;
    settings.share = std::make_shared<RTC::detail::PortBufferLedger>(m_limits.maxBufferedBytes);
    for (std::size_t i = 0; i < peers.size(); ++i) {
      std::vector<RTC::PortService_var> peer{RTC::PortService::_duplicate(peers[i])};
      m_connectors.push_back(std::make_shared<InPortConnector>(
          "bench-" + std::to_string(i),
          std::make_shared<RTC::detail::TypedInPortSink<RTC::TimedString>>(settings),
          orb.orb.in(), orb.poa.in(), std::move(peer)));
    }
  }
  ~WatchedConnections() {
    for (const auto& connector : m_connectors) {
      connector->close();
    }
  }

  // Wall and process CPU seconds of one round.
  std::pair<double, double> round() {
    const double cpu = processCpuSeconds();
    const auto start = Clock::now();
    m_watch.checkOnce();
    return {secondsSince(start), processCpuSeconds() - cpu};
  }
  int retired() const { return m_retired; }

private:
  PeerWatch::Connectors m_connectors;
  RTC::PortLimits m_limits;
  std::atomic<int> m_retired{0};
  PeerWatch m_watch;  // last: its hooks reach the members above
};

// The baseline: the same questions one after another on this thread, each bounded as the watch
// bounds its own.
std::pair<double, double> askOneAfterAnother(const std::vector<RTC::PortService_ptr>& peers,
                                             std::chrono::milliseconds bound) {
  const double cpu = processCpuSeconds();
  const auto start = Clock::now();
  const RTC::detail::RemoteCallLimit limit(bound);
  for (RTC::PortService_ptr peer : peers) {
    try {
      peer->_non_existent();
    } catch (const CORBA::Exception&) {
      // A peer that does not answer costs its bound; that is what is measured.
    }
  }
  return {secondsSince(start), processCpuSeconds() - cpu};
}

void print(const std::string& figure, double value, const std::string& unit,
           const std::string& baselineName, double baseline) {
  std::printf("  %-44s %10.2f %-4s  %-34s %10.2f %-4s  ratio %.2f\n", figure.c_str(), value,
              unit.c_str(), baselineName.c_str(), baseline, unit.c_str(),
              baseline > 0 ? value / baseline : 0.0);
}

void answeringFigures(Orb& orb, const std::vector<RTC::PortService_ptr>& all, int rounds) {
  std::printf("One round over N connections whose peers answer (a child process, TCP on "
              "127.0.0.1), per connection;\nbaseline: the same N questions one after another on "
              "one thread.\n");
  for (const std::size_t n : {std::size_t{1}, std::size_t{10}, std::size_t{100}}) {
    const std::vector<RTC::PortService_ptr> peers(all.begin(),
                                                  all.begin() + static_cast<std::ptrdiff_t>(n));
    WatchedConnections watched(orb, peers, std::chrono::seconds(5));
    watched.round();  // connections to the child opened outside the figures
    askOneAfterAnother(peers, RTC::detail::PeerCheckWait);
    std::vector<double> wall, cpu, baseWall, baseCpu;
    for (int r = 0; r < rounds; ++r) {
      const auto [w, c] = watched.round();
      const auto [bw, bc] = askOneAfterAnother(peers, RTC::detail::PeerCheckWait);
      wall.push_back(w * 1e6 / static_cast<double>(n));
      cpu.push_back(c * 1e6 / static_cast<double>(n));
      baseWall.push_back(bw * 1e6 / static_cast<double>(n));
      baseCpu.push_back(bc * 1e6 / static_cast<double>(n));
    }
    const std::string label = std::to_string(n) + " connection" + (n == 1 ? "" : "s");
    print(label + ": wall time per connection", median(wall), "us", "one after another",
          median(baseWall));
    print(label + ": CPU time per connection", median(cpu), "us", "one after another",
          median(baseCpu));
    if (watched.retired() != 0) {
      throw std::runtime_error("the watch retired a connection whose peer answers");
    }
  }
}

void hangingFigures(Orb& orb, const std::vector<RTC::PortService_ptr>& answering, int rounds) {
  constexpr auto Interval = std::chrono::milliseconds(500);  // the bound of each question
  std::vector<std::unique_ptr<tolvan::test::LoopbackSocket>> silent;
  std::vector<RTC::PortService_var> hanging;
  std::vector<RTC::PortService_ptr> peers;
  for (int i = 0; i < AnsweringPeers; ++i) {
    if (i % (AnsweringPeers / HangingPeers) == 0) {
      silent.push_back(std::make_unique<tolvan::test::LoopbackSocket>(true));
      hanging.emplace_back(tolvan::test::portReferenceAt(orb.orb.in(), silent.back()->port()));
      peers.push_back(hanging.back().in());
    } else {
      peers.push_back(answering[static_cast<std::size_t>(i)]);
    }
  }
  std::printf("\nOne round over %d connections, %d of whose peers never answer, each question "
              "bounded by %lld ms;\nbaselines: one bound, and the same questions one after "
              "another.\n",
              AnsweringPeers, HangingPeers, static_cast<long long>(Interval.count()));
  WatchedConnections watched(orb, peers, Interval);
  std::vector<double> wall, sequential;
  for (int r = 0; r < rounds; ++r) {
    wall.push_back(watched.round().first * 1e3);
    sequential.push_back(askOneAfterAnother(peers, Interval).first * 1e3);
  }
  print("round with 10 hanging", median(wall), "ms", "one bound",
        static_cast<double>(Interval.count()));
  print("round with 10 hanging", median(wall), "ms", "one after another", median(sequential));
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (std::strcmp(argv[i], "--out") == 0) {
      ++i;
    } else {
      std::cerr << "usage: bench_peer_watch [--smoke] [--out DIR]\n";
      return 2;
    }
  }
  try {
    PeerProcess child;  // before the ORB: fork must not copy its threads
    Orb orb = startOrb("bench_peer_watch");
    std::vector<RTC::PortService_var> refs;
    std::vector<RTC::PortService_ptr> answering;
    for (const std::string& ior : child.iors()) {
      CORBA::Object_var obj = orb.orb->string_to_object(ior.c_str());
      refs.emplace_back(RTC::PortService::_narrow(obj));
      answering.push_back(refs.back().in());
    }
    answeringFigures(orb, answering, smoke ? 2 : 50);
    hangingFigures(orb, answering, smoke ? 1 : 3);
    refs.clear();
    answering.clear();
    orb.orb->destroy();
  } catch (const std::exception& e) {
    std::cerr << "bench_peer_watch: " << e.what() << '\n';
    return 1;
  } catch (const CORBA::Exception& e) {
    std::cerr << "bench_peer_watch: " << e._name() << '\n';
    return 1;
  }
  return 0;
}
