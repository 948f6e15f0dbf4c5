// SPDX-License-Identifier: Apache-2.0
// The process's manager: start-up from the command line, component creation and naming, the
// loop that serves until stopped, and the ordered shutdown.
#include <rtm/Manager.h>

#include "manager/ComponentRegistry.h"
#include "manager/ConfigValidation.h"
#include "util/ConsoleStream.h"
#include "util/Logger.h"
#include "manager/ManagerConfig.h"
#include "manager/ManagerEvents.h"
#include "naming/NamingBinder.h"
#include "naming/NamingFormat.h"
#include "util/HostName.h"
#include "manager/OrbRuntime.h"
#include "manager/StopDeadline.h"

#include <coil/stringutil.h>
#include <coil/timeutil.h>
#include <rtm/RTObject.h>
#include <rtm/ReturnCodeName.h>
#include <rtm/detail/RuntimeAccess.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace RTC {
namespace detail {

namespace {

// The process's status after an orderly stop because standard error could not be written.
constexpr int ConsoleLostStatus = 1;

/// "Type?key=value&key=value": the implementation_id and the extra properties.
std::pair<std::string, coil::Properties> parseComponentArgs(const std::string& args) {
  coil::Properties extra;
  const std::size_t query = args.find('?');
  const std::string id = coil::trim(args.substr(0, query));
  if (query != std::string::npos) {
    for (const std::string& pair : coil::split(args.substr(query + 1), "&", true)) {
      const std::size_t eq = pair.find('=');
      if (eq != std::string::npos) {
        extra.setProperty(coil::trim(pair.substr(0, eq)), coil::trim(pair.substr(eq + 1)));
      }
    }
  }
  return {id, extra};
}

}  // namespace

class ManagerImpl {
public:
  explicit ManagerImpl(Manager* owner) : m_owner(owner) {}

  void start(const std::vector<ConfigFinding>& findings, coil::Properties config,
             const std::vector<std::string>& orbArgs, const std::string& program) {
    installConsoleStream().onLost([this](int error) {
      {
        std::lock_guard<std::mutex> lock(m_consoleMutex);
        m_consoleLost = std::string("standard error cannot be written any more (") +
                        std::strerror(error) + "); what arrives could not be shown";
      }
      stopIfConsoleLost();
    });
    m_config = std::move(config);
    // A log the person cannot get is a start-up problem like any other: said on the console.
    for (const std::string& failure : Logger::instance().configure(m_config)) {
      std::cerr << program << ": logger.file_name: " << failure << std::endl;
    }
    for (const ConfigFinding& finding : findings) {
      RTC_LOG(finding.kind == ConfigFinding::Kind::Problem ? LogLevel::Warn : LogLevel::Info,
              "manager", finding.text);
    }
    m_orb = std::make_unique<OrbRuntime>(m_config, orbArgs, program);
    if (!m_orb->unixEndpointError().empty()) {
      RTC_LOG(LogLevel::Warn, "manager",
              "no Unix-domain endpoint, TCP only: " << m_orb->unixEndpointError());
    }
    m_naming = std::make_unique<NamingBinder>(
        m_orb->orb(), m_config.getProperty("corba.nameservers"),
        [program](const std::string& line) { std::cerr << program << ": " << line << std::endl; });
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
    if (m_initProc != nullptr && !m_initProcCalled.exchange(true)) {
      m_initProc(m_owner);
    }
    return true;
  }

  void run(bool noBlock) {
    runUntilStopped(noBlock);
    const int status = m_exitStatus.load();
    if (!noBlock && status != 0) {
      // The stop was orderly, but what asked for it (a console gone, say) is a failure that the
      // program's caller must see; main would return 0.
      std::exit(status);
    }
  }

  void runUntilStopped(bool noBlock) {
    bool runHere = false;
    {
      std::lock_guard<std::mutex> lock(m_loopMutex);
      if (!m_loopThread.joinable() && !m_stopped) {
        if (noBlock) {
          m_loopThread = std::thread([this] { runLoop(); });
          return;
        }
        m_loopRunning = true;  // under the lock, so that terminate() starts no second loop
        runHere = true;
      }
    }
    if (runHere) {
      runLoop();
    } else if (!noBlock) {
      // The loop runs on a thread already (runManager(true), or terminate() came first), or it
      // is over: wait for its end; a second loop would wait for events that never come.
      joinLoopThread();
    }
  }

  void terminate(int exitStatus, const std::string& reason) {
    if (!reason.empty()) {
      RTC_LOG(exitStatus != 0 ? LogLevel::Error : LogLevel::Info, "manager",
              "stop requested: " << reason);
    }
    int none = 0;
    m_exitStatus.compare_exchange_strong(none, exitStatus);  // the first failure is the one told
    terminate();
  }

  void terminate() {
    m_events.post(ManagerEvent::Terminate);
    // Nobody is waiting on the events yet: start the loop so that the request is served.
    std::lock_guard<std::mutex> lock(m_loopMutex);
    if (!m_loopRunning && !m_loopThread.joinable() && !m_stopped) {
      m_loopThread = std::thread([this] { runLoop(); });
    }
  }

  void shutdown() {
    m_events.post(ManagerEvent::Terminate);
    joinLoopThread();
    stopEverything();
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

  RTObject_impl* createComponent(const std::string& args) {
    auto [id, extra] = parseComponentArgs(args);
    // Holds the instance numbering steady from choosing a number to registering the name.
    std::lock_guard<std::mutex> creating(m_createMutex);
    std::optional<FactoryEntry> factory = m_registry.findFactory(id);
    if (!factory) {
      RTC_LOG(LogLevel::Error, "manager", "cannot create '" << id << "': no such component type");
      return nullptr;
    }
    const long maxInstances = factory->maxInstances();
    if (maxInstances > 0 && m_registry.countOf(id) >= static_cast<std::size_t>(maxInstances)) {
      RTC_LOG(LogLevel::Error, "manager",
              "cannot create '" << id << "': max_instance " << maxInstances << " reached");
      return nullptr;
    }

    RTObject_impl* comp = nullptr;
    try {
      comp = factory->create(m_owner);
    } catch (const std::exception& e) {
      RTC_LOG(LogLevel::Error, "manager", "creating '" << id << "' threw: " << e.what());
      return nullptr;
    } catch (const CORBA::Exception& e) {
      RTC_LOG(LogLevel::Error, "manager", "creating '" << id << "' threw: " << e._name());
      return nullptr;
    }
    if (comp == nullptr) {
      RTC_LOG(LogLevel::Error, "manager", "the factory of '" << id << "' returned nothing");
      return nullptr;
    }

    coil::Properties prop = factory->profile;
    for (const char* key : {"exec_cxt.periodic.type", "exec_cxt.periodic.rate"}) {
      if (prop.getProperty(key).empty()) {
        prop.setProperty(key, m_config.getProperty(key));
      }
    }
    prop << extra;
    std::string typeName = prop.getProperty("type_name");
    if (typeName.empty()) {
      typeName = id;
    }
    const int number = m_registry.lowestFreeNumber(typeName);
    if (extra.getProperty("instance_name").empty()) {
      prop.setProperty("instance_name", typeName + std::to_string(number));
    }
    const std::string instanceName = prop.getProperty("instance_name");
    comp->setProperties(prop);

    if (!ComponentRuntime::activateServant(*comp, orb(), poa())) {
      RTC_LOG(LogLevel::Error, "manager", "cannot activate the servant of " << instanceName);
      discard(*factory, comp);
      return nullptr;
    }
    ReturnCode_t ret = RTC_ERROR;
    try {
      ret = comp->initialize();
    } catch (const CORBA::Exception& e) {
      RTC_LOG(LogLevel::Error, "manager",
              "initialising " << instanceName << " threw " << e._name());
    }
    if (ret != RTC_OK) {
      RTC_LOG(LogLevel::Error, "manager",
              "initialising " << instanceName << " failed: " << returnCodeName(ret));
      discard(*factory, comp);
      return nullptr;
    }

    m_registry.add(ComponentRecord{comp, id, typeName, number, {}, {}});
    bindNames(comp);
    RTC_LOG(LogLevel::Info, "manager", "component " << instanceName << " created");
    stopIfConsoleLost();  // its banner may have been the write that failed
    return comp;
  }

  void notifyExiting(RTObject_impl* comp) {
    const std::vector<ComponentRecord> records = m_registry.records();
    if (records.size() == 1 && records.front().component == comp &&
        coil::toBool(m_config.getProperty("manager.shutdown_on_nortcs"), true)) {
      startStopDeadline();  // the process ends with it: the stop's deadline runs from here
    }
    // Unbind first, so that no client resolves a name whose servant is about to go.
    m_naming->unbind(m_registry.takeNames(comp));
  }

  void notifyFinalized(RTObject_impl* comp) {
    m_naming->unbind(m_registry.takeNames(comp));
    {
      std::lock_guard<std::mutex> lock(m_disposeMutex);
      m_toDispose.push_back(comp);
    }
    m_events.post(ManagerEvent::Dispose);
  }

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
  // Printing is a component's whole job: once standard error cannot be written, a process that
  // has a component stops. One without (a tool) goes on.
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

  void runLoop() {
    m_loopRunning = true;
    const bool stopWhenEmpty =
        coil::toBool(m_config.getProperty("manager.shutdown_on_nortcs"), true);
    const std::optional<std::chrono::milliseconds> update = namingUpdateInterval();
    for (;;) {
      const std::optional<ManagerEvent> event = m_events.wait(update);
      if (!event) {
        refreshNames();
        continue;
      }
      if (*event == ManagerEvent::Terminate) {
        break;
      }
      if (disposeFinished() && stopWhenEmpty && m_registry.empty()) {
        RTC_LOG(LogLevel::Info, "manager", "last component gone: stopping");
        break;
      }
    }
    stopEverything();
    m_loopRunning = false;
  }

  void joinLoopThread() {
    std::thread loop;
    {
      std::lock_guard<std::mutex> lock(m_loopMutex);
      if (m_loopThread.joinable() && m_loopThread.get_id() != std::this_thread::get_id()) {
        loop = std::move(m_loopThread);
      }
    }
    if (loop.joinable()) {
      loop.join();
    }
  }

  void bindNames(RTObject_impl* comp) {
    if (!coil::toBool(m_config.getProperty("naming.enable"), true)) {
      return;
    }
    if (coil::normalize(m_config.getProperty("naming.type", "corba")) != "corba") {
      RTC_LOG(LogLevel::Warn, "manager",
              "naming.type " << m_config.getProperty("naming.type") << " is not supported");
      return;
    }
    const NamingInfo info{shortHostName(), m_config.getProperty("manager.name", "manager"),
                          static_cast<long>(::getpid())};
    std::vector<std::string> paths;
    for (const std::string& format : splitNamingFormats(m_config.getProperty("naming.formats"))) {
      paths.push_back(expandNamingFormat(format, comp->getProperties(), info));
    }
    std::vector<BoundName> names = m_naming->bind(paths, comp->getObjRef());
    m_registry.setNames(comp, std::move(paths), std::move(names));
  }

  // naming.update.*: how often to look at the name servers for names they lack.
  std::optional<std::chrono::milliseconds> namingUpdateInterval() const {
    if (!coil::toBool(m_config.getProperty("naming.enable"), true) ||
        !coil::toBool(m_config.getProperty("naming.update.enable"), true)) {
      return std::nullopt;
    }
    const double seconds =
        std::atof(m_config.getProperty("naming.update.interval", "10.0").c_str());
    if (!(seconds > 0.0)) {
      return std::nullopt;
    }
    // However long, the loop's wait saturates; however short, it never becomes a busy loop.
    return std::max(coil::saturatedMilliseconds(seconds, std::chrono::milliseconds::max()),
                    std::chrono::milliseconds(1));
  }

  // Servers that were down when a component was named, or have lost its names since, get them.
  void refreshNames() {
    const bool rebindLost = coil::toBool(m_config.getProperty("naming.update.rebind"), false);
    for (const ComponentRecord& record : m_registry.records()) {
      if (record.paths.empty() || ComponentRuntime::isStopping(*record.component)) {
        continue;
      }
      std::vector<BoundName> added =
          m_naming->refresh(record.paths, record.component->getObjRef(), record.names, rebindLost);
      if (!added.empty() && !m_registry.addNames(record.component, added)) {
        m_naming->unbind(added);  // it was finalized meanwhile, and its names are gone
      }
    }
  }

  // A component that failed on its way up: its servants go, then the factory destroys it.
  void discard(const FactoryEntry& factory, RTObject_impl* comp) {
    ComponentRuntime::deactivateServants(*comp);
    factory.destroy(comp);
  }

  // Destroys the components whose exit() has run; true if any was destroyed.
  bool disposeFinished() {
    std::vector<RTObject_impl*> finished;
    {
      std::lock_guard<std::mutex> lock(m_disposeMutex);
      finished.swap(m_toDispose);
    }
    bool any = false;
    for (RTObject_impl* comp : finished) {
      any = destroy(comp) || any;
    }
    return any;
  }

  // The last steps for one component, whatever stopped it; false if it was already gone. The
  // factory destroys it once nothing can call it any more, maybe later and on another thread.
  bool destroy(RTObject_impl* comp) {
    std::optional<ComponentRecord> record = m_registry.remove(comp);
    if (!record) {
      return false;
    }
    const std::string name = comp->getInstanceName();
    m_naming->unbind(record->names);
    m_stopDeadline.step(name + "'s shutdown: its callbacks, contexts and connections");
    ComponentRuntime::shutdown(*comp);
    std::optional<FactoryEntry> factory = m_registry.findFactory(record->factoryId);
    {
      std::lock_guard<std::mutex> lock(m_disposeMutex);
      ++m_releasing;
    }
    ComponentRuntime::deactivateServants(*comp, [this, factory, comp, name] {
      if (factory) {
        factory->destroy(comp);
      }
      RTC_LOG(LogLevel::Info, "manager", "component " << name << " destroyed");
      {
        std::lock_guard<std::mutex> lock(m_disposeMutex);
        --m_releasing;
      }
      m_released.notify_all();
    });
    return true;
  }

  // Waits until the factories have destroyed every component handed to its reference count.
  void waitUntilReleased() {
    m_stopDeadline.step("the calls still running in the components");
    std::unique_lock<std::mutex> lock(m_disposeMutex);
    m_released.wait(lock, [this] { return m_releasing == 0; });
  }

  // Starts the stop's one deadline (a second request keeps the first one's); past it, the names
  // still bound are unbound and the process ends.
  void startStopDeadline() {
    m_stopDeadline.start([this] {
      for (const ComponentRecord& record : m_registry.records()) {
        m_naming->unbind(m_registry.takeNames(record.component));
      }
    });
  }

  void stopEverything() {
    // A second request waits here for the first to finish.
    std::lock_guard<std::mutex> lock(m_stopMutex);
    if (m_stopped) {
      return;
    }
    m_stopped = true;
    startStopDeadline();
    // Order: every name goes first, so that nobody finds a component on its way out; then each
    // component refuses new samples, runs once more over what it accepted, its contexts stop
    // and onFinalize runs; its factory destroys it once the last call has left it; the ORB
    // goes last.
    m_stopDeadline.step("the name servers");
    for (const ComponentRecord& record : m_registry.records()) {
      m_naming->unbind(m_registry.takeNames(record.component));
    }
    for (const ComponentRecord& record : m_registry.records()) {
      destroy(record.component);
    }
    disposeFinished();
    waitUntilReleased();
    m_stopDeadline.step("the ORB's shutdown");
    try {
      m_orb->shutdown();
    } catch (const CORBA::Exception& e) {
      RTC_LOG(LogLevel::Error, "manager", "ORB shutdown failed: " << e._name());
    }
    m_stopDeadline.finish();
    m_events.restoreSignalHandlers();
    RTC_LOG(LogLevel::Info, "manager", "manager stopped");
    Logger::instance().close();
  }

  Manager* m_owner;
  coil::Properties m_config;
  std::unique_ptr<OrbRuntime> m_orb;
  std::unique_ptr<NamingBinder> m_naming;
  ComponentRegistry m_registry;
  ManagerEvents m_events;
  ModuleInitProc m_initProc = nullptr;
  std::atomic<bool> m_initProcCalled{false};

  std::mutex m_createMutex;  // guards instance numbering across one whole creation

  // Guards m_toDispose (ORB threads add, the loop takes) and m_releasing (components handed to
  // their reference count, not yet destroyed).
  std::mutex m_disposeMutex;
  std::vector<RTObject_impl*> m_toDispose;
  int m_releasing = 0;
  std::condition_variable m_released;

  std::mutex m_loopMutex;  // guards m_loopThread: runManager, terminate and shutdown race
  std::thread m_loopThread;
  std::atomic<bool> m_loopRunning{false};

  std::mutex m_stopMutex;  // serialises stopEverything: the loop and shutdown() may both stop
  std::atomic<bool> m_stopped{false};  // set under m_stopMutex; run and terminate only read it
  std::mutex m_consoleMutex;  // guards m_consoleLost and m_consoleStopAsked: any thread prints
  std::string m_consoleLost;  // why standard error failed; empty while it works
  bool m_consoleStopAsked = false;

  std::atomic<int> m_exitStatus{0};  // what the process ends with after the stop
  StopDeadline m_stopDeadline;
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
  std::string program = "manager";
  if (argc > 0 && argv != nullptr && argv[0] != nullptr) {
    program = argv[0];
    const std::size_t slash = program.rfind('/');
    if (slash != std::string::npos) {
      program = program.substr(slash + 1);
    }
  }
  const char* const noArgs[] = {program.c_str(), nullptr};
  const detail::ManagerArguments args = (argc > 0 && argv != nullptr)
                                            ? detail::parseManagerArguments(argc, argv)
                                            : detail::parseManagerArguments(1, noArgs);
  if (args.error) {
    std::cerr << program << ": " << args.errorText << "\nTry '" << program << " -h' for help."
              << std::endl;
    std::exit(2);
  }
  if (args.help) {
    std::cout << detail::managerUsage(program) << std::flush;
    std::exit(0);
  }
  if (args.version) {
    std::cout << program << " (Tolvan) " << TOLVAN_VERSION << std::endl;
    std::exit(0);
  }
  coil::Properties config;
  detail::ConfigOrigins origins;
  try {
    config = detail::loadManagerConfiguration(args, &origins);
  } catch (const detail::ConfigError& e) {
    std::cerr << program << ": cannot read configuration file " << e.file << ": " << e.reason
              << std::endl;
    std::exit(1);
  }
  // Said before anything is created, so that the reason comes before the component's output.
  std::vector<detail::ConfigFinding> findings = detail::validateConfiguration(config, &origins);
  for (const std::string& warning : args.warnings) {
    findings.push_back({detail::ConfigFinding::Kind::Problem, warning});
  }
  for (const detail::ConfigFinding& finding : findings) {
    if (finding.kind == detail::ConfigFinding::Kind::Problem) {
      std::cerr << program << ": " << finding.text << std::endl;
    }
  }
  // What the ORB is made from, for the message when it cannot be.
  std::string orbSettings;
  for (const char* key : {"corba.endpoints", "corba.endpoint", "corba.args"}) {
    const std::string& value = config.getProperty(key);
    if (!value.empty()) {
      orbSettings += (orbSettings.empty() ? "" : ", ") + std::string(key) + " '" + value + "'";
    }
  }
  if (!args.orbArgs.empty()) {
    orbSettings += (orbSettings.empty() ? "" : ", ") + std::string("the -ORB options");
  }
  std::unique_ptr<Manager> manager(new Manager());
  try {
    manager->m_impl->start(findings, std::move(config), args.orbArgs, program);
  } catch (const CORBA::Exception& e) {
    std::cerr << program << ": cannot initialise the ORB: " << e._name()
              << (orbSettings.empty() ? "" : " (check " + orbSettings + ")") << std::endl;
    std::exit(1);
  }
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
