// SPDX-License-Identifier: Apache-2.0
// rtc-ctl: lists, inspects, connects and drives components through their name servers.
#include "CommandLine.h"
#include "Commands.h"
#include "ExitStatus.h"
#include "ToolRuntime.h"

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace tolvan::tools;

namespace {

// Turns a command line into one call on Commands and its result into the exit status. main
// registers the options, parses, and has checkArguments reject a bad command, argument count or
// option before the runtime starts. runCommand then picks the method by name and relies on those
// checks when it indexes the arguments. Output is flushed and tested last, after the runtime is
// gone, so that a failed write also ends in a failure status.
constexpr const char* Program = "rtc-ctl";
// A component or name server that hangs in a call must not hang rtc-ctl (and the scripts that
// run it) for long; a component's own calls may wait 5 s for a busy callback before they answer.
constexpr std::chrono::milliseconds CallTimeLimit{10000};
// list asks many components at once: one that does not answer soon is shown as such.
constexpr std::chrono::milliseconds ListCallTimeLimit{5000};

// This help text repeats what Arity, runCommand and the command methods do, including the statuses
// of exists and wait, so a change to any of them needs a change here.
const char* const Description =
    "Works on components through their name servers. TARGET is a naming path such as\n"
    "myhost.host_cxt/Tolvan0.rtc, optionally with HOST:PORT/ in front for the name server,\n"
    "or an object reference (IOR:..., corbaloc:..., corbaname:...). TARGET:PORT names a port\n"
    "by its name with or without the instance prefix (Tolvan0.rtc:message). A path not bound\n"
    "at the root (Tolvan0.rtc) is looked for in the host contexts: show takes the one match,\n"
    "the commands that change something name it and refuse. Each line of list starts with a\n"
    "TARGET that works as printed; an empty list says so on standard error. With --json a\n"
    "failure is a JSON object on standard output too.\n"
    "\n"
    "Commands:\n"
    "  list                      every component on the name servers, with its state\n"
    "  show TARGET               profile, ports, connections and execution contexts\n"
    "  activate TARGET           activate in the owned execution context\n"
    "  deactivate TARGET         deactivate in the owned execution context\n"
    "  reset TARGET              reset from the error state in the owned execution context\n"
    "  connect A:PORT B:PORT     connect two ports (push, corba_cdr, new); prints the id\n"
    "  disconnect TARGET:PORT [ID]  remove one connector, or all of the port's; prints the ids\n"
    "  exit TARGET               ask the component to exit\n"
    "  exists TARGET             status 0 bound and answering, 1 not bound, 3 bound but not\n"
    "                            answering (a dead entry), 2 no name server answers\n"
    "  wait TARGET               until it is bound (or --state); 0 reached, 1 bound in\n"
    "                            another state at --timeout, 2 still not bound then\n"
    "  ports [PATH]              every port (under PATH): component, direction, data type,\n"
    "                            connections\n"
    "  create MANAGER TYPE[?KEY=VALUE&...]  ask a manager (a .mgr path or its reference) for a\n"
    "                            new component (settings: instance_name, exec_cxt.periodic.type\n"
    "                            and .rate); prints its TARGET\n"
    "  delete MANAGER INSTANCE   ask a manager to delete its component of that instance name\n"
    "\n"
    "list also shows each manager bound on the name servers (a master and its slaves) with the\n"
    "components it holds; show on a manager shows its profile, factories and components.\n";

// Positional arguments each command takes (including the command): minimum and maximum.
const std::map<std::string, std::pair<std::size_t, std::size_t>> Arity = {
    {"list", {1, 1}},  {"show", {2, 2}},    {"activate", {2, 2}},   {"deactivate", {2, 2}},
    {"reset", {2, 2}}, {"connect", {3, 3}}, {"disconnect", {2, 3}}, {"exit", {2, 2}},
    {"exists", {2, 2}}, {"wait", {2, 2}},   {"ports", {1, 2}},  {"create", {3, 3}},
    {"delete", {3, 3}},
};

// How long wait waits when --timeout is not given.
constexpr double DefaultWaitSeconds = 30.0;

// The options rtc-ctl takes besides those every tool shares.
void addOptions(CommandLine& commandLine) {
  // Restates the statuses the commands return, as Description does for exists and wait; the three
  // must stay in agreement.
  commandLine.setExitStatusText(
      "Exit status: 0 success; 1 refused or failed (exists: not bound; wait: bound in another\n"
      "state at the timeout); 2 usage error, or a name server, path, port or connector that\n"
      "cannot be found or reached (wait: still not bound at the timeout); 3 exists: bound but\n"
      "not answering (a dead entry).\n");
  // Text only: the limits that apply are CallTimeLimit and ListCallTimeLimit, so this must be
  // changed along with them.
  commandLine.setDefaultCallTimeoutText("10 s; 5 s for each component list asks");
  commandLine.addOption({"json", "", "print the result as one JSON document", false});
  commandLine.addOption(
      {"property", "KEY=VALUE", "connect: add or replace a connector property; repeatable", true});
  commandLine.addOption(
      {"state", "STATE", "wait: bound (default), active, inactive or error", false});
  // The 30 in the text repeats DefaultWaitSeconds.
  commandLine.addOption({"timeout", "SECONDS", "wait: how long (default: 30)", false});
}

// Whether the command and its arguments and options fit together: the usage problem, or empty.
// waitSeconds: how long wait waits, when --timeout says it.
std::string checkArguments(const CommandLine& commandLine, double& waitSeconds) {
  const std::vector<std::string>& args = commandLine.positionals();
  // Must come first, since args[0] is read right after.
  if (args.empty()) {
    return "no command given";
  }
  const std::string& command = args[0];
  const auto arity = Arity.find(command);
  if (arity == Arity.end()) {
    return "unknown command '" + command + "'";
  }
  // The sizes count the command itself: disconnect allows 2 to 3, so "disconnect A:out" passes
  // with 2 and a fourth word is refused. runCommand reads args[1] and args[2] without a check of
  // its own because of this test.
  if (args.size() < arity->second.first || args.size() > arity->second.second) {
    return "wrong number of arguments for '" + command + "'";
  }
  // An option that the command would ignore is refused, so that a user does not believe it had an
  // effect.
  if (commandLine.has("property") && command != "connect") {
    return "--property applies to connect only";
  }
  if ((commandLine.has("state") || commandLine.has("timeout")) && command != "wait") {
    return "--state and --timeout apply to wait only";
  }
  if (const auto text = commandLine.value("timeout")) {
    char* end = nullptr;
    waitSeconds = std::strtod(text->c_str(), &end);
    // Each test catches something different. An empty text leaves end at the terminating null, so
    // it needs its own test; *end refuses trailing characters as in "5s"; !(waitSeconds >= 0)
    // refuses negatives and also NaN, which a plain "< 0" would let through. The upper bound,
    // 31536000 s or 365 days, shuts out infinity and keeps the later conversion to milliseconds in
    // range.
    if (text->empty() || *end != '\0' || !(waitSeconds >= 0) || waitSeconds > 86400.0 * 365) {
      return "--timeout must be a number of seconds from 0, not '" + *text + "'";
    }
  }
  return {};
}

// Runs the command the arguments name; its exit status.
int runCommand(const CommandLine& commandLine, const ToolRuntime& runtime, Commands& commands,
               double waitSeconds) {
  // Needs arguments that checkArguments has accepted; the indexes below are not checked again.
  const std::vector<std::string>& args = commandLine.positionals();
  const std::string& command = args[0];
  if (command == "list") {
    // The shorter limit is set only when the runtime reports no call timeout from the user, so a
    // user's own value is not overridden. ListLimits{}.maxInFlight keeps the default for the other
    // limit.
    if (!runtime.userCallTimeout()) {
      commands.setListLimits({ListLimits{}.maxInFlight, ListCallTimeLimit});
    }
    return commands.list();
  }
  if (command == "show") {
    return commands.show(args[1]);
  }
  if (command == "activate") {
    return commands.changeState(Transition::Activate, args[1]);
  }
  if (command == "deactivate") {
    return commands.changeState(Transition::Deactivate, args[1]);
  }
  if (command == "reset") {
    return commands.changeState(Transition::Reset, args[1]);
  }
  if (command == "connect") {
    return commands.connect(args[1], args[2], commandLine.values("property"));
  }
  if (command == "disconnect") {
    // Without a third word the id is nullopt, not an empty string, so "no id given" stays distinct
    // from an id that is empty.
    return commands.disconnect(
        args[1], args.size() > 2 ? std::optional<std::string>(args[2]) : std::nullopt);
  }
  if (command == "exit") {
    return commands.exitComponent(args[1]);
  }
  if (command == "create") {
    return commands.createComponent(args[1], args[2]);
  }
  if (command == "delete") {
    return commands.deleteComponent(args[1], args[2]);
  }
  if (command == "exists") {
    return commands.exists(args[1]);
  }
  if (command == "wait") {
    // The cast cuts off fractions of a millisecond: 2.5 becomes 2500 ms, while 0.0004 becomes 0
    // and makes wait probe just once.
    return commands.wait(args[1], commandLine.value("state").value_or("bound"),
                         std::chrono::milliseconds(static_cast<long long>(waitSeconds * 1000.0)));
  }
  if (command == "ports") {
    // ports gets the same limits as list, under the same condition.
    if (!runtime.userCallTimeout()) {
      commands.setListLimits({ListLimits{}.maxInFlight, ListCallTimeLimit});
    }
    return commands.ports(args.size() > 1 ? std::optional<std::string>(args[1]) : std::nullopt);
  }
  // Reached only by a command that is in Arity but has no branch above, so a new command must be
  // added in both places.
  return ExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed output pipe must end in a write error, not in a silent death.
  std::signal(SIGPIPE, SIG_IGN);

  CommandLine commandLine(
      Program,
      {"[options] list", "[options] show TARGET", "[options] activate|deactivate|reset TARGET",
       "[options] connect OUT_TARGET:PORT IN_TARGET:PORT [--property KEY=VALUE]...",
       "[options] disconnect TARGET:PORT [CONNECTOR_ID]", "[options] exit TARGET",
       "[options] exists TARGET",
       "[options] wait TARGET [--state bound|active|inactive|error] [--timeout SECONDS]",
       "[options] ports [PATH]", "[options] create MANAGER TYPE[?KEY=VALUE&...]",
       "[options] delete MANAGER INSTANCE"},
      Description);
  // The options have to be registered before parsing, or the parser would not know them.
  addOptions(commandLine);
  // A status here means the run ends already, before any runtime exists; no value means carry on.
  if (const std::optional<int> status = commandLine.parseOrExit(argc, argv)) {
    return *status;
  }
  // checkArguments overwrites this only when --timeout is given, so the default holds otherwise.
  double waitSeconds = DefaultWaitSeconds;
  if (const std::string problem = checkArguments(commandLine, waitSeconds); !problem.empty()) {
    return commandLine.usageError(problem);
  }

  // The block below ends the lifetime of the runtime before the output is checked. Commands is
  // declared after the runtime it takes the ORB from, so it is destroyed first.
  int status = ExitFailed;
  {
    ToolRuntime runtime(commandLine);
    if (!runtime.ok()) {
      std::cerr << Program << ": the runtime could not be started\n";
      return ExitFailed;
    }
    runtime.limitCallTime(CallTimeLimit);
    Commands commands(runtime.orb(), runtime.nameServers(), commandLine.has("json"), std::cout,
                      std::cerr);
    // Read after limitCallTime, so that the value reflects the limit set there. Without a call
    // timeout the wait for peer names keeps its own default.
    if (const std::optional<std::chrono::milliseconds> callTimeout = runtime.callTimeout()) {
      commands.limitPeerNameWait(*callTimeout);
    }
    status = runCommand(commandLine, runtime, commands, waitSeconds);
  }
  // Buffered text may meet a closed pipe or a full disk only when it is flushed, so the stream is
  // tested afterwards. With SIGPIPE ignored, a closed pipe shows up here as a stream error, and it
  // replaces even a status of success.
  std::cout.flush();
  if (!std::cout) {
    std::cerr << Program << ": cannot write the output\n";
    return ExitFailed;
  }
  return status;
}
