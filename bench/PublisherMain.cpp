// SPDX-License-Identifier: Apache-2.0
// The benchmarks' publisher: the runtime's OutPort, connected to a component's input port the
// way rtc-send connects, writing samples made in memory and retrying BUFFER_FULL.
//
// Usage: helper_publisher NAMESERVER PATH COUNT SIZE KIND PACE_HZ CALL_LIMIT_MS [-o key:value...]
// (CALL_LIMIT_MS 0: calls unbounded). Talks the handshake of sendLoop on stdin/stdout.
#include "BenchSenders.h"

#include <Sender.h>
#include <SignalWatch.h>
#include <Target.h>

#include <rtm/Manager.h>

#include <omniORB4/omniORB.h>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace tolvan;
  if (argc < 8) {
    std::cerr << "usage: helper_publisher NAMESERVER PATH COUNT SIZE KIND PACE_HZ CALL_LIMIT_MS "
                 "[-o key:value...]\n";
    return 2;
  }
  const std::string nameServer = argv[1];
  const std::string path = argv[2];
  const std::size_t count = std::stoul(argv[3]);
  const std::size_t size = std::stoul(argv[4]);
  const bench::TextKind kind = bench::parseTextKind(argv[5]);
  const double pace = std::stod(argv[6]);
  const long callLimit = std::stol(argv[7]);

  tools::SignalWatch::blockTerminationSignals();
  std::vector<std::string> args{argv[0], "-o", "logger.enable:NO", "-o",
                                "corba.nameservers:" + nameServer};
  args.insert(args.end(), argv + 8, argv + argc);
  std::vector<char*> argp;
  for (std::string& a : args) {
    argp.push_back(a.data());
  }
  argp.push_back(nullptr);
  RTC::Manager* manager = RTC::Manager::init(static_cast<int>(args.size()), argp.data());
  if (!manager->activateManager()) {
    std::cerr << "the runtime did not start\n";
    return 1;
  }
  manager->runManager(true);
  int status = 1;
  {
    tools::TargetResolver resolver(manager->getORB(), {nameServer});
    RTC::RTObject_var component = resolver.resolve(tools::parseTarget(path));
    tools::FoundPort port = tools::findPort(component, "message", path);
    if (callLimit > 0) {
      omniORB::setClientCallTimeout(static_cast<CORBA::ULong>(callLimit));
    }
    tools::SignalWatch signals;
    tools::SendSettings settings;
    settings.timeout = std::chrono::milliseconds(60000);
    tools::Sender sender(*tools::findSampleType("TimedString"), settings, signals, std::cerr);
    if (sender.connect(manager->getORB(), manager->getPOA(), port.port, port.profile.in()) == 0) {
      status = bench::sendLoop(count, size, kind, pace, [&](const std::string& text) {
        return sender.sendText(text) == tools::Sender::Outcome::Sent;
      });
      std::printf("retried %ld\n", sender.counts().retried);
      std::fflush(stdout);
    }
    sender.disconnect();
  }
  manager->shutdown();
  return status;
}
