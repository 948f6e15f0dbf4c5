// SPDX-License-Identifier: Apache-2.0
// The baseline server: a bare omniORB process whose put writes each line to standard error with
// one write, as little as a receiver can do.
//
// Built twice: helper_raw_server with omniORB4 alone, and helper_any_server
// (TOLVAN_BENCH_WITH_ANY), which also puts a string into a CORBA::Any, as every name-value list
// does, and so loads libomniDynamic4: what Any alone costs a process.
//
// Usage: bench_raw_server IOR_FILE [ORB options...]; serves until SIGTERM or SIGINT.
#include <RawSink.hh>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

class RawSinkServant : public POA_TolvanBench::RawSink {
public:
  void put(const TolvanBench::Octets& line) override {
    // A short write to a pipe or file is not expected at these sizes; the reader checks.
    const ssize_t written = ::write(STDERR_FILENO, line.get_buffer(), line.length());
    static_cast<void>(written);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_raw_server IOR_FILE [ORB options...]\n";
    return 2;
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before the ORB's threads start
  const std::string iorFile = argv[1];
  int orbArgc = argc - 1;
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, argv + 1);
#ifdef TOLVAN_BENCH_WITH_ANY
  CORBA::Any value;
  value <<= "text";
#endif
  CORBA::Object_var root = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(root);
  RawSinkServant servant;  // outlives the ORB's use of it: destroy() comes first
  PortableServer::ObjectId_var id = poa->activate_object(&servant);
  CORBA::Object_var ref = poa->id_to_reference(id);
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();
  {
    CORBA::String_var ior = orb->object_to_string(ref);
    std::ofstream(iorFile + ".part") << ior.in();
    std::rename((iorFile + ".part").c_str(), iorFile.c_str());
  }
  int signal = 0;
  sigwait(&stopSignals, &signal);
  orb->shutdown(true);
  orb->destroy();
  return 0;
}
