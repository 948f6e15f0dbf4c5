// SPDX-License-Identifier: Apache-2.0
// The benchmarks' publisher: the runtime's OutPort, connected to a component's input port the
// way rtc-send connects, writing samples made in memory and retrying BUFFER_FULL.
//
// With --bare, it connects the same way but then calls put on the push endpoint the input port
// published for the connection, with nothing between a sample's stamp and the call but its
// encoding, as the raw client does against its server.
//
// Usage: helper_publisher NAMESERVER PATH COUNT SIZE KIND PACE CALL_LIMIT_MS [--bare]
//        [-o key:value...]
// (PACE: samples a second, 0 as fast as accepted, or HZ/GAP_US for samples at least GAP_US
// apart; CALL_LIMIT_MS 0: calls unbounded). Talks the handshake of sendLoop on stdin/stdout.
#include "BenchSenders.h"

#include <Sender.h>
#include <SignalWatch.h>
#include <Target.h>

#include <NameValues.h>

#include <rtm/Manager.h>
#include <rtm/detail/CdrCodec.h>

#include <omniORB4/omniORB.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tolvan;

// Puts every sample on the connection's push endpoint, as found in the target port's connector
// profiles, offering a BUFFER_FULL one again after a millisecond.
int sendBare(CORBA::ORB_ptr orb, RTC::PortService_ptr target, std::size_t count,
             std::size_t size, bench::TextKind kind, bench::Pace pace) {
  RTC::ConnectorProfileList_var connections = target->get_connector_profiles();
  std::optional<std::string> ior;
  for (CORBA::ULong i = 0; i < connections->length() && !ior; ++i) {
    ior = tools::findString(connections[i].properties, "dataport.corba_cdr.inport_ior");
  }
  if (!ior) {
    std::cerr << "the input port published no push endpoint\n";
    return 1;
  }
  CORBA::Object_var object = orb->string_to_object(ior->c_str());
  OpenRTM::InPortCdr_var endpoint = OpenRTM::InPortCdr::_narrow(object);
  RTC::TimedString sample;
  OpenRTM::CdrData data;
  return bench::sendLoop(count, size, kind, pace, [&](const std::string& text) {
    sample.data = text.c_str();
    RTC::detail::CdrCodec<RTC::TimedString>::encode(sample, true, data);
    for (;;) {
      const OpenRTM::PortStatus status = endpoint->put(data);
      if (status != OpenRTM::BUFFER_FULL) {
        return status == OpenRTM::PORT_OK;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::cerr << "usage: helper_publisher NAMESERVER PATH COUNT SIZE KIND PACE CALL_LIMIT_MS "
                 "[--bare] [-o key:value...]\n";
    return 2;
  }
  const std::string nameServer = argv[1];
  const std::string path = argv[2];
  const std::size_t count = std::stoul(argv[3]);
  const std::size_t size = std::stoul(argv[4]);
  const bench::TextKind kind = bench::parseTextKind(argv[5]);
  const bench::Pace pace = bench::parsePace(argv[6]);
  const long callLimit = std::stol(argv[7]);
  const bool bare = argc > 8 && std::strcmp(argv[8], "--bare") == 0;

  tools::SignalWatch::blockTerminationSignals();
  std::vector<std::string> args{argv[0], "-o", "logger.enable:NO", "-o",
                                "corba.nameservers:" + nameServer};
  args.insert(args.end(), argv + (bare ? 9 : 8), argv + argc);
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
      status = bare ? sendBare(manager->getORB(), port.port, count, size, kind, pace)
                    : bench::sendLoop(count, size, kind, pace, [&](const std::string& text) {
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
