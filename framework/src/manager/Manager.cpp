// SPDX-License-Identifier: Apache-2.0
// The process's manager: its parts put together (start-up, creation, names, the loop, the stop)
// and the policy that a process whose console is lost stops.
#include <rtm/Manager.h>

#include "manager/ComponentCreation.h"
#include "manager/ComponentModules.h"
#include "manager/ComponentNames.h"
#include "manager/ComponentRegistry.h"
#include "manager/ManagerEvents.h"
#include "manager/ManagerLoop.h"
#include "manager/ManagerPeers.h"
#include "manager/ManagerServant.h"
#include "manager/OrbRuntime.h"
#include "manager/ProcessStartup.h"
#include "manager/SharedConfig.h"
#include "manager/StopSequence.h"
#include "naming/NamingBinder.h"
#include "util/ConsoleStream.h"
#include "util/Logger.h"

#include <coil/stringutil.h>
#include <rtm/RTObject.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace RTC {
namespace detail {

namespace {

// The process's status after an orderly stop because standard error could not be written.
constexpr int ConsoleLostStatus = 1;

}  // namespace

class ManagerImpl {
public:
  explicit ManagerImpl(Manager* owner) : m_owner(owner) {}

  void start(ProcessSettings settings) {
    installConsoleStream().onLost([this](int error) {
      {
        std::lock_guard<std::mutex> lock(m_consoleMutex);
        m_consoleLost = std::string("standard error cannot be written any more (") +
                        std::strerror(error) + "); what arrives could not be shown";
      }
      stopIfConsoleLost();
    });
    startLog(settings);
    m_orb = startOrb(settings);
    m_config = std::move(settings.config);
    const std::string program = settings.program;
    m_naming = std::make_unique<NamingBinder>(
        m_orb->orb(), m_config.getProperty("corba.nameservers"),
        [program](const std::string& line) { std::cerr << program << ": " << line << std::endl; });
    m_names = std::make_unique<ComponentNames>(*m_naming, m_registry, m_shared);
    m_stop = std::make_unique<StopSequence>(m_registry, *m_names, *m_orb, m_events, m_shared);
    m_loop = std::make_unique<ManagerLoop>(m_events, m_registry, *m_names, *m_stop, m_shared);
    m_creation =
        std::make_unique<ComponentCreation>(*m_owner, m_registry, *m_names, *m_orb, m_shared);
    m_modules = std::make_unique<ComponentModules>(
        *m_owner, m_registry, *m_creation, [this] { return m_stop->releasing(); }, m_shared);
    m_loop->setHooks([this] { joinMaster(); }, [this] { m_peers.dropUnreachable(); });
    m_stop->setHooks(
        [this] {
          m_creation->close();
          m_peers.unregisterFromMaster();
        },
        [this] { deactivateServant(); });
    m_events.installSignalHandlers();
    RTC_LOG(LogLevel::Info, "manager", "manager started, process " << ::getpid());
  }

  void setModuleInitProc(ModuleInitProc proc) { m_initProc = proc; }

  bool activate() {
    try {
      m_orb->activate();
    } catch (const CORBA::Exception& e) {
      RTC_LOG(LogLevel::Error, "manager", "cannot activate the POA manager: " << e._name());
      return false;
    }
    if (!activateServant()) {
      return false;
    }
    if (!m_initProcCalled.exchange(true)) {
      // The operator's modules and components come first, before any name is bound.
      m_modules->preloadAndPrecreate();
      if (m_initProc != nullptr) {
        m_initProc(m_owner);
      }
    }
    return true;
  }

  void run(bool noBlock) {
    m_loop->run(noBlock);
    const int status = m_exitStatus.load();
    if (!noBlock && status != 0) {
      // The stop was orderly, but what asked for it (a console gone, say) is a failure that the
      // program's caller must see; main would return 0.
      std::exit(status);
    }
  }

  void terminate(int exitStatus, const std::string& reason) {
    if (!reason.empty()) {
      RTC_LOG(exitStatus != 0 ? LogLevel::Error : LogLevel::Info, "manager",
              "stop requested: " << reason);
    }
    int none = 0;
    m_exitStatus.compare_exchange_strong(none, exitStatus);  // the first failure is the one told
    m_loop->requestStop();
  }

  void terminate() { m_loop->requestStop(); }

  void shutdown() {
    if (!m_loop) {
      return;
    }
    m_events.post(ManagerEvent::Terminate);
    m_loop->join();
    m_stop->stopEverything();
  }

  bool registerFactory(const coil::Properties& profile, RtcNewFunc create, RtcDeleteFunc destroy) {
    const bool added = m_registry.addFactory(profile, create, destroy);
    if (added) {
      RTC_LOG(LogLevel::Info, "manager",
              "factory registered for " << profile.getProperty("implementation_id"));
    } else {
      RTC_LOG(LogLevel::Warn, "manager",
              "factory refused for '" << profile.getProperty("implementation_id")
                                      << "': no implementation_id, or already registered");
    }
    return added;
  }

  RTObject_impl* createComponent(const std::string& args,
                                 CreationOrigin origin = CreationOrigin::Program) {
    RTObject_impl* comp = m_creation->create(args, origin);
    if (comp != nullptr) {
      stopIfConsoleLost();  // its banner may have been the write that failed
    }
    return comp;
  }

  void notifyExiting(RTObject_impl* comp) { m_stop->componentExiting(comp); }
  void notifyFinalized(RTObject_impl* comp) { m_stop->componentFinalized(comp); }

  std::vector<RTObject_impl*> components() const {
    std::vector<RTObject_impl*> list;
    for (const ComponentRecord& record : m_registry.records()) {
      list.push_back(record.component);
    }
    return list;
  }

  std::vector<coil::Properties> factoryProfiles() const { return m_registry.factoryProfiles(); }
  CORBA::ORB_ptr orb() const { return m_orb->orb(); }
  PortableServer::POA_ptr poa() const { return m_orb->poa(); }
  coil::Properties& config() { return m_config; }

  ~ManagerImpl() {
    try {
      shutdown();
    } catch (...) {
      // The process is ending; nothing can report this any more.
    }
  }

private:
  // The manager's servant (manager.corba_servant), once: in the root POA, and for the master
  // also under its key (manager.name) in the INS POA, which the master's address serves, and
  // bound under manager.naming_formats. false when the master's servant cannot be had.
  bool activateServant() {
    if (m_servantActivated.exchange(true) ||
        !coil::toBool(m_shared.get("manager.corba_servant"), true)) {
      return true;
    }
    const bool master = coil::toBool(m_shared.get("manager.is_master"), false);
    ManagerServant::Hooks hooks{
        [this](const std::string& args) {
          return createComponent(args, CreationOrigin::Peer);
        },
        [this] { terminate(0, "shutdown() by a peer"); }, m_modules.get()};
    m_servant = std::make_unique<ManagerServant>(m_shared, m_registry, m_peers, master,
                                                 std::move(hooks));
    try {
      if (master) {
        CORBA::Object_var obj = m_orb->orb()->resolve_initial_references("omniINSPOA");
        m_servantPoa = PortableServer::POA::_narrow(obj);
        PortableServer::POAManager_var insManager = m_servantPoa->the_POAManager();
        insManager->activate();
        const std::string key = m_shared.get("manager.name", "manager");
        m_servantId = PortableServer::string_to_ObjectId(key.c_str());
        m_servantPoa->activate_object_with_id(m_servantId.in(), m_servant.get());
      } else {
        m_servantPoa = PortableServer::POA::_duplicate(m_orb->poa());
        m_servantId = m_servantPoa->activate_object(m_servant.get());
      }
      CORBA::Object_var ref = m_servantPoa->id_to_reference(m_servantId.in());
      m_servantRef = RTM::Manager::_narrow(ref);
    } catch (const CORBA::Exception& e) {
      RTC_LOG(LogLevel::Error, "manager", "cannot activate the manager's servant: " << e._name());
      m_servantPoa = PortableServer::POA::_nil();
      return !master;  // a process that is not the master does without
    }
    m_peers.setSelf(m_servantRef.in());
    if (master) {
      m_names->bindManager(m_servantRef.in());
      RTC_LOG(LogLevel::Info, "manager",
              "master manager at corbaloc::" << m_shared.get("corba.master_manager") << "/"
                                             << m_shared.get("manager.name", "manager"));
    }
    return true;
  }

  void deactivateServant() {
    if (CORBA::is_nil(m_servantPoa)) {
      return;
    }
    try {
      m_servantPoa->deactivate_object(m_servantId.in());
    } catch (const CORBA::Exception& e) {
      RTC_LOG(LogLevel::Warn, "manager", "manager servant deactivation: " << e._name());
    }
    m_servantPoa = PortableServer::POA::_nil();
    m_servantRef = RTM::Manager::_nil();  // no reference may outlive the ORB
    m_peers.clear();
  }

  // A process that is not the master, with a servant, registers with the master if one answers.
  void joinMaster() {
    if (CORBA::is_nil(m_servantRef) || coil::toBool(m_shared.get("manager.is_master"), false)) {
      return;
    }
    m_peers.registerWithMaster(coil::trim(m_shared.get("corba.master_manager")),
                               m_shared.get("manager.name", "manager"), m_orb->orb());
  }

  // Printing is a component's whole job: once standard error cannot be written, a process that
  // has a component stops. One without goes on.
  void stopIfConsoleLost() {
    std::string reason;
    {
      std::lock_guard<std::mutex> lock(m_consoleMutex);
      if (m_consoleLost.empty() || m_consoleStopAsked || m_registry.empty()) {
        return;
      }
      m_consoleStopAsked = true;
      reason = m_consoleLost;
    }
    terminate(ConsoleLostStatus, reason);
  }

  Manager* m_owner;
  coil::Properties m_config;
  SharedConfig m_shared{m_config};
  ComponentRegistry m_registry;
  ManagerPeers m_peers;
  ManagerEvents m_events;
  std::unique_ptr<OrbRuntime> m_orb;
  std::unique_ptr<NamingBinder> m_naming;
  // The parts, made in start() once the ORB is there; each holds references to those above.
  std::unique_ptr<ComponentNames> m_names;
  std::unique_ptr<StopSequence> m_stop;
  std::unique_ptr<ManagerLoop> m_loop;
  std::unique_ptr<ComponentCreation> m_creation;
  std::unique_ptr<ComponentModules> m_modules;
  // The manager's servant: made in activate() on the main thread, deactivated by the stop
  // before the ORB goes, destroyed with the manager once no call can reach it.
  std::atomic<bool> m_servantActivated{false};
  std::unique_ptr<ManagerServant> m_servant;
  PortableServer::POA_var m_servantPoa;
  PortableServer::ObjectId_var m_servantId;
  RTM::Manager_var m_servantRef;
  ModuleInitProc m_initProc = nullptr;
  std::atomic<bool> m_initProcCalled{false};

  std::mutex m_consoleMutex;  // guards m_consoleLost and m_consoleStopAsked: any thread prints
  std::string m_consoleLost;  // why standard error failed; empty while it works
  bool m_consoleStopAsked = false;

  std::atomic<int> m_exitStatus{0};  // what the process ends with after the stop
};

}  // namespace detail

namespace {
std::mutex g_managerMutex;  // guards g_manager's creation
std::unique_ptr<Manager> g_manager;
}  // namespace

Manager::Manager() : m_impl(std::make_unique<detail::ManagerImpl>(this)) {}

Manager::~Manager() = default;

Manager* Manager::init(int argc, char** argv) {
  std::lock_guard<std::mutex> lock(g_managerMutex);
  if (g_manager) {
    return g_manager.get();
  }
  detail::capMallocArenas();
  detail::ProcessSettings settings = detail::readProcessSettings(argc, argv);
  std::unique_ptr<Manager> manager(new Manager());
  manager->m_impl->start(std::move(settings));
  g_manager = std::move(manager);
  return g_manager.get();
}

Manager& Manager::instance() {
  if (!g_manager) {
    init(0, nullptr);
  }
  return *g_manager;
}

void Manager::setModuleInitProc(ModuleInitProc proc) {
  m_impl->setModuleInitProc(proc);
}

bool Manager::activateManager() {
  return m_impl->activate();
}

void Manager::runManager(bool no_block) {
  m_impl->run(no_block);
}

bool Manager::registerFactory(coil::Properties& profile, RtcNewFunc new_func,
                              RtcDeleteFunc delete_func) {
  return m_impl->registerFactory(profile, new_func, delete_func);
}

std::vector<coil::Properties> Manager::getFactoryProfiles() const {
  return m_impl->factoryProfiles();
}

RTObject_impl* Manager::createComponent(const char* comp_args) {
  return m_impl->createComponent(comp_args != nullptr ? comp_args : "");
}

std::vector<RTObject_impl*> Manager::getComponents() const {
  return m_impl->components();
}

void Manager::terminate() {
  m_impl->terminate();
}

void Manager::terminate(int exit_status, const char* reason) {
  m_impl->terminate(exit_status, reason != nullptr ? reason : "");
}

void Manager::shutdown() {
  m_impl->shutdown();
}

CORBA::ORB_ptr Manager::getORB() {
  return m_impl->orb();
}

PortableServer::POA_ptr Manager::getPOA() {
  return m_impl->poa();
}

coil::Properties& Manager::getConfig() {
  return m_impl->config();
}

void Manager::notifyExiting(RTObject_impl* comp) {
  m_impl->notifyExiting(comp);
}

void Manager::notifyFinalized(RTObject_impl* comp) {
  m_impl->notifyFinalized(comp);
}

}  // namespace RTC
