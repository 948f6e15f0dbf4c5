// SPDX-License-Identifier: Apache-2.0
// The baseline server: a bare omniORB process whose put writes each line to standard error with
// one write, as little as a receiver can do.
//
// Built twice: helper_raw_server with omniORB4 alone, and helper_any_server
// (TOLVAN_BENCH_WITH_ANY), which also puts a string into a CORBA::Any, as every name-value list
// does, and so loads libomniDynamic4: what Any alone costs a process.
//
// With --store, put only copies the sample into the servant and writes nothing: the least a put
// can do, as the limit of a receiver that hands its samples to another thread.
//
// Usage: helper_raw_server IOR_FILE [--store] [ORB options...]; serves until SIGTERM or SIGINT.
#include <RawSink.hh>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

class RawSinkServant : public POA_TolvanBench::RawSink {
public:
  explicit RawSinkServant(bool store) : m_store(store) {}
  void put(const TolvanBench::Octets& line) override {
    if (m_store) {
      // Calls of one connection come one after another; the bench sends on one.
      m_last.assign(reinterpret_cast<const char*>(line.get_buffer()), line.length());
      return;
    }
    // A short write to a pipe or file is not expected at these sizes; the reader checks.
    const ssize_t written = ::write(STDERR_FILENO, line.get_buffer(), line.length());
    static_cast<void>(written);
  }

private:
  const bool m_store;
  std::string m_last;  // the stored sample
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: helper_raw_server IOR_FILE [--store] [ORB options...]\n";
    return 2;
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before the ORB's threads start
  const std::string iorFile = argv[1];
  const bool store = argc > 2 && std::strcmp(argv[2], "--store") == 0;
  // The ORB sees the IOR file as the program's name, then the options after the fixed ones.
  if (store) {
    argv[2] = argv[1];
  }
  int orbArgc = argc - (store ? 2 : 1);
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, argv + (store ? 2 : 1));
#ifdef TOLVAN_BENCH_WITH_ANY
  CORBA::Any value;
  value <<= "text";
#endif
  CORBA::Object_var root = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(root);
  RawSinkServant servant(store);  // outlives the ORB's use of it: destroy() comes first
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
