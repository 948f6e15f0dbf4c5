#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds, and runs TolvanComp reachable through a name server.
#
# Usage: scripts/run-tolvan.sh [--active] [TolvanComp arguments...]
#
# --active starts the component active (manager.components.preactivation:Tolvan0), so that it
# prints what arrives without anyone activating it.
#
# The name server, in this order: -o corba.nameservers:... among the arguments, then
# TOLVAN_NAMESERVER=host:port, then corba.nameservers in the rtc.conf the runtime would read; a
# configured server that does not answer stops the script. With none configured, localhost:2809
# when it answers, else a private omniNames on 127.0.0.1 (the component then publishes loopback
# addresses only), stopped again when TolvanComp ends.
# The runtime's log goes to $build_dir/logs/ unless logger.file_name is set; its path is printed.
# TOLVAN_BUILD_DIR chooses the build folder (default: build/ in the repository);
# TOLVAN_NO_BUILD=1 uses the programs already built there, installing and building nothing.
set -euo pipefail

TOLVAN_SCRIPT=run-tolvan
# shellcheck source=lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

src_dir=$(tolvan_source_dir)
build_dir=${TOLVAN_BUILD_DIR:-$src_dir/build}
# The script's own switch comes out; everything else is TolvanComp's.
args=()
start_active=0
previous=""
for a in "$@"; do
  if [ "$a" = --active ] && [ "$previous" != -o ] && [ "$previous" != -f ]; then
    start_active=1
  else
    args+=("$a")
  fi
  previous=$a
done

# --- install and build -------------------------------------------------------------------

if [ "${TOLVAN_NO_BUILD:-0}" = 1 ]; then
  tolvan_log "using the programs built in $build_dir (TOLVAN_NO_BUILD=1)"
else
  tolvan_install_packages
  tolvan_log "building (Release) in $build_dir"
  cmake -S "$src_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTOLVAN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build_dir" --parallel "$(tolvan_jobs)"
fi

comp_bin=$build_dir/host/TolvanComp
[ -x "$comp_bin" ] || tolvan_die "the build made no $comp_bin"
send_bin=$(find "$build_dir/tools" -name rtc-send -type f -perm -u+x 2>/dev/null | head -n 1)
send_bin=${send_bin:-rtc-send}

# --- which name server -------------------------------------------------------------------

# The value of a key in a configuration file (last one wins), or nothing.
key_in_file() {
  [ -r "$2" ] || return 0
  local key=${1//./\\.}
  sed -n -E "s/^[[:space:]]*$key[[:space:]]*[:=][[:space:]]*(.*[^[:space:]])[[:space:]]*\$/\\1/p" \
    "$2" 2>/dev/null | tail -n 1
}

# The configuration file the runtime reads: -f, then $RTC_MANAGER_CONFIG, then the usual places.
config_file() {
  local i=0 n=${#args[@]} a file=""
  while [ "$i" -lt "$n" ]; do
    a=${args[$i]}
    case $a in
      -f) i=$((i + 1)); [ "$i" -lt "$n" ] && file=${args[$i]} ;;
      -f?*) file=${a#-f} ;;
    esac
    i=$((i + 1))
  done
  if [ -n "$file" ]; then echo "$file"; return; fi
  if [ -n "${RTC_MANAGER_CONFIG:-}" ]; then echo "$RTC_MANAGER_CONFIG"; return; fi
  for file in ./rtc.conf /etc/rtc.conf /etc/rtc/rtc.conf /usr/local/etc/rtc.conf \
    /usr/local/etc/rtc/rtc.conf; do
    if [ -r "$file" ]; then echo "$file"; return; fi
  done
}

# A key's value from the -o arguments (last one wins), or nothing.
key_in_args() {
  local key=$1 i=0 n=${#args[@]} a kv value=""
  while [ "$i" -lt "$n" ]; do
    a=${args[$i]} kv=""
    case $a in
      -o) i=$((i + 1)); [ "$i" -lt "$n" ] && kv=${args[$i]} ;;
      -o?*) kv=${a#-o} ;;
    esac
    case $kv in
      "$key":*) value=${kv#"$key":} ;;
    esac
    i=$((i + 1))
  done
  echo "$value"
}

# Whether a key is set by the arguments or the configuration file.
key_is_set() {
  [ -n "$(key_in_args "$1")" ] || { [ -n "$conf" ] && [ -n "$(key_in_file "$1" "$conf")" ]; }
}

# host[:port] with the default port made explicit; [v6]:port and URLs kept as they are.
with_port() {
  local entry=$1
  case $entry in
    corbaloc:* | corbaname:*) echo "$entry" ;;
    \[*\]:*) echo "$entry" ;;
    \[*\]) echo "$entry:2809" ;;
    *:*:*) echo "[$entry]:2809" ;;
    *:*) echo "$entry" ;;
    *) echo "$entry:2809" ;;
  esac
}

# The object URL of the name server at host:port, or the URL the person gave (as the runtime
# takes them too).
name_service_url() {
  case $1 in
    corbaloc:* | corbaname:*) echo "$1" ;;
    *) echo "corbaloc::$1/NameService" ;;
  esac
}

# Whether a name server answers a listing at host:port (or its URL) within a few seconds.
answers() {
  OMNIORB_CONFIG=/dev/null timeout 5 \
    nameclt -ORBInitRef "NameService=$(name_service_url "$1")" list >/dev/null 2>&1
}

# Whether something accepts TCP connections on 127.0.0.1:port.
port_taken() {
  timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null
}

conf=$(config_file)
# A file named by -f or RTC_MANAGER_CONFIG must be there: TolvanComp would refuse to start.
if [ -n "$conf" ] && [ ! -r "$conf" ]; then
  tolvan_die "cannot read the configuration file $conf (named by -f or RTC_MANAGER_CONFIG)"
fi
configured=$(key_in_args corba.nameservers)
origin="-o corba.nameservers"
extra=()
if [ -z "$configured" ] && [ -n "${TOLVAN_NAMESERVER:-}" ]; then
  configured=$TOLVAN_NAMESERVER
  origin=TOLVAN_NAMESERVER
  extra=(-o "corba.nameservers:$TOLVAN_NAMESERVER")
fi
if [ -z "$configured" ] && [ -n "$conf" ]; then
  configured=$(key_in_file corba.nameservers "$conf")
  origin=$conf
fi

reachable=""
if [ -n "$configured" ]; then
  IFS=',' read -r -a entries <<<"$configured"
  for entry in "${entries[@]}"; do
    entry=$(echo "$entry" | tr -d '[:space:]')
    [ -n "$entry" ] || continue
    if answers "$(with_port "$entry")"; then
      reachable=$(with_port "$entry")
      break
    fi
    tolvan_log "name server $entry (from $origin) does not answer"
  done
  # The person asked for that server: starting another one would hide the component from it.
  [ -n "$reachable" ] ||
    tolvan_die "no configured name server answers ($configured, from $origin);" \
      "start it, or change $origin"
elif answers localhost:2809; then
  reachable=localhost:2809
  origin="nothing configured; the default localhost:2809 answers"
  extra=(-o "corba.nameservers:localhost:2809")
fi

# The runtime's log in one known place, unless the person chose one.
log_note=""
if ! key_is_set logger.file_name; then
  log_dir=$build_dir/logs
  mkdir -p "$log_dir"
  log_note=$log_dir/TolvanComp-$(date +%Y%m%d-%H%M%S)-$$.log
  extra+=(-o "logger.file_name:$log_note")
fi

ns_pid=""
ns_dir=""
comp_pid=""

stop_name_server() {
  [ -n "$ns_pid" ] || return 0
  if kill -0 "$ns_pid" 2>/dev/null; then
    kill -TERM "$ns_pid" 2>/dev/null || true
    local i
    for i in $(seq 50); do
      kill -0 "$ns_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$ns_pid" 2>/dev/null || true
  fi
  wait "$ns_pid" 2>/dev/null || true
  ns_pid=""
  [ -z "$ns_dir" ] || rm -rf "$ns_dir"
}

cleanup() {
  if [ -n "$comp_pid" ] && kill -0 "$comp_pid" 2>/dev/null; then
    kill -TERM "$comp_pid" 2>/dev/null || true
    wait "$comp_pid" 2>/dev/null || true
  fi
  stop_name_server
}
trap cleanup EXIT

# Starts omniNames on 127.0.0.1:port; true once it answers, false if it could not listen there.
start_name_server() {
  local port=$1 i
  ns_dir=$(mktemp -d "$build_dir/omninames.XXXXXX")
  # setsid: a Ctrl-C in the terminal reaches this script only, so the component can still
  # unbind its names before the name server is stopped.
  local launcher=()
  command -v setsid >/dev/null 2>&1 && launcher=(setsid)
  OMNIORB_CONFIG=/dev/null "${launcher[@]}" omniNames -start "$port" -ignoreport \
    -ORBendPoint "giop:tcp:127.0.0.1:$port" -datadir "$ns_dir" -errlog "$ns_dir/err.log" \
    </dev/null >"$ns_dir/omniNames.out" 2>&1 &
  ns_pid=$!
  for i in $(seq 100); do
    kill -0 "$ns_pid" 2>/dev/null || break
    # Checked again after the answer: another server may hold the port while ours fails.
    if answers "127.0.0.1:$port" && kill -0 "$ns_pid" 2>/dev/null; then
      return 0
    fi
    sleep 0.2
  done
  tolvan_log "omniNames did not come up on 127.0.0.1:$port: $(cat "$ns_dir/err.log" 2>/dev/null)"
  stop_name_server
  return 1
}

if [ -n "$reachable" ]; then
  address=$reachable
  tolvan_log "using the name server at $address (from $origin)"
else
  address=""
  why="nothing is configured and nothing answers on localhost:2809"
  candidates=(2809)
  for _ in 1 2 3 4 5 6 7 8; do candidates+=($((20000 + RANDOM % 40000))); done
  for port in "${candidates[@]}"; do
    if port_taken "$port"; then
      [ "$port" != 2809 ] || why="$why (something that is no name server holds 2809)"
      continue
    fi
    if start_name_server "$port"; then
      address=127.0.0.1:$port
      break
    fi
  done
  [ -n "$address" ] || tolvan_die "could not start a private omniNames on 127.0.0.1"
  tolvan_log "started a private omniNames on $address: $why"
  extra+=(-o "corba.nameservers:$address")
  # Its name server is on loopback, so the component's own addresses are too.
  if ! key_is_set corba.endpoints; then
    extra+=(-o "corba.endpoints:127.0.0.1:")
    tolvan_log "publishing loopback addresses only (corba.endpoints:127.0.0.1:);" \
      "README.md says how to serve other hosts"
  fi
fi

host=$(uname -n)
host=${host%%.*}  # the runtime names the host context by the short host name
[ -z "$log_note" ] || tolvan_log "the runtime's log: $log_note"
activate_hint=" --activate"
if [ "$start_active" = 1 ]; then
  extra+=(-o "manager.components.preactivation:Tolvan0")
  activate_hint=""
fi

# Whether the component's name is bound on the name server.
component_bound() {
  OMNIORB_CONFIG=/dev/null timeout 5 \
    nameclt -ORBInitRef "NameService=$(name_service_url "$address")" list "$host.host_cxt" \
    2>/dev/null | grep -q '^Tolvan0\.rtc$'
}

# Whether this copy holds the component's name. The name may be bound already by another copy
# while this one still fails; this copy's own log says when it bound the name itself. With a
# log the person chose (or a level that hides the line), the name must be bound and the copy
# still running a moment later.
holds_name() {
  if [ -n "$log_note" ] && ! key_is_set logger.log_level && ! key_is_set logger.enable; then
    [ -r "$log_note" ] && grep -qF "$host.host_cxt/Tolvan0.rtc on " "$log_note"
  else
    component_bound && sleep 1 && kill -0 "$comp_pid" 2>/dev/null
  fi
}

say_how_to_send() {
  cat >&2 <<EOF

  Name server:  $(name_service_url "$address")$([ -n "$ns_pid" ] && echo " (private omniNames, PID $ns_pid)")
  Component:    $host.host_cxt/Tolvan0.rtc, input port "message"

  From a second terminal, send it a first message:
    $send_bin --nameserver $address$activate_hint $host.host_cxt/Tolvan0.rtc "hello, Tolvan"

  Stop it with Ctrl-C.

EOF
}

# --- run ---------------------------------------------------------------------------------

# Run in the background and wait, so that signals to this script are passed on at once.
forward() {
  interrupted=1
  [ -n "$comp_pid" ] && kill -s "$1" "$comp_pid" 2>/dev/null || true
}
trap 'forward INT' INT
trap 'forward TERM' TERM
trap 'forward TERM' HUP

launcher=()
command -v setsid >/dev/null 2>&1 && launcher=(setsid)
# The person's own arguments last, so that they win over what the script adds.
"${launcher[@]}" "$comp_bin" "${extra[@]}" "${args[@]}" &
comp_pid=$!

# How to reach the component, said once its name is there: never for one that is not running.
(
  for _ in $(seq 150); do
    kill -0 "$comp_pid" 2>/dev/null || exit 0
    if holds_name; then
      kill -0 "$comp_pid" 2>/dev/null && say_how_to_send
      exit 0
    fi
    sleep 0.2
  done
) &
announcer_pid=$!

status=0
while :; do
  interrupted=0
  code=0
  # 2>/dev/null: a component killed by a signal is reported below, not by bash ("Aborted").
  wait "$comp_pid" 2>/dev/null || code=$?
  # A trapped signal cuts wait short (status above 128) even when the component ends at once
  # on it: wait again, which gives the component's own status.
  if [ "$interrupted" = 1 ] && [ "$code" -gt 128 ]; then
    status=$code
    continue
  fi
  # 127: the status was collected by the wait that only seemed to be cut short.
  [ "$code" = 127 ] || status=$code
  break
done
kill "$announcer_pid" 2>/dev/null || true
wait "$announcer_pid" 2>/dev/null || true
comp_pid=""
stop_name_server
[ -z "$log_note" ] || [ -e "$log_note" ] || log_note=""  # ended before it opened its log
if [ "$status" -gt 128 ]; then
  tolvan_log "TolvanComp was ended by SIG$(kill -l "$((status - 128))" 2>/dev/null)" \
    "(status $status)${log_note:+; its log: $log_note}"
elif [ "$status" -ne 0 ]; then
  tolvan_log "TolvanComp ended with status $status${log_note:+; its log: $log_note}"
fi
exit "$status"
