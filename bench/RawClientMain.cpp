// SPDX-License-Identifier: Apache-2.0
// The baseline client: a bare omniORB loop of two-way put calls to bench_raw_server.
//
// Usage: helper_raw_client IOR_FILE COUNT SIZE KIND PACE [ORB options...] (PACE as
// helper_publisher takes it); talks the handshake of sendLoop on stdin/stdout.
#include "BenchSenders.h"

#include <RawSink.hh>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  using namespace tolvan;
  if (argc < 6) {
    std::cerr << "usage: helper_raw_client IOR_FILE COUNT SIZE KIND PACE [ORB options...]\n";
    return 2;
  }
  std::string ior;
  std::ifstream(argv[1]) >> ior;
  const std::size_t count = std::stoul(argv[2]);
  const std::size_t size = std::stoul(argv[3]);
  const bench::TextKind kind = bench::parseTextKind(argv[4]);
  const bench::Pace pace = bench::parsePace(argv[5]);
  // The ORB sees the program name and the options after the fixed arguments.
  argv[5] = argv[0];
  int orbArgc = argc - 5;
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, argv + 5);
  int status = 1;
  try {
    CORBA::Object_var obj = orb->string_to_object(ior.c_str());
    TolvanBench::RawSink_var sink = TolvanBench::RawSink::_narrow(obj);
    TolvanBench::Octets line;
    status = bench::sendLoop(count, size, kind, pace, [&](const std::string& text) {
      line.length(static_cast<CORBA::ULong>(text.size() + 1));
      std::memcpy(line.get_buffer(), text.data(), text.size());
      line[static_cast<CORBA::ULong>(text.size())] = '\n';
      sink->put(line);
      return true;
    });
  } catch (const CORBA::SystemException& e) {
    std::cerr << "helper_raw_client: " << e._name() << " (" << e.NP_minorString() << ")\n";
  }
  orb->destroy();
  return status;
}
