#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package from a build folder and checks it without installing it: its
# control fields, then its contents extracted into a temporary folder, where TolvanComp -h runs
# and one line goes from the extracted rtc-send to the extracted TolvanComp through a private
# omniNames on loopback. Nothing on the machine changes; every process started is stopped by PID.
#
# Usage: scripts/check-package.sh BUILD_DIR
set -euo pipefail

TOLVAN_SCRIPT=check-package
# shellcheck source=lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

build_dir=$(cd "${1:?usage: check-package.sh BUILD_DIR}" && pwd)
work=$(mktemp -d "$build_dir/package-check.XXXXXX")
ns_pid=""
comp_pid=""

stop_pid() {
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  stop_pid "$comp_pid"
  stop_pid "$ns_pid"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  tolvan_log "FAILED: $*"
  exit 1
}

# --- the package and its control fields --------------------------------------------------

(cd "$build_dir" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  fail "cpack -G DEB: $(tail -n 20 "$work/cpack.log")"
deb=$(find "$work/out" -maxdepth 1 -name 'tolvan_*.deb' | head -n 1)
[ -n "$deb" ] || fail "cpack made no tolvan_*.deb"
tolvan_log "package $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
tolvan_log "Depends: $depends"
tolvan_log "Recommends: $recommends"
for lib in libomniorb4 libstdc++6 libc6; do
  case ", $depends" in
    *", $lib"*) ;;
    *) fail "Depends names no $lib" ;;
  esac
done
case ", $recommends," in
  *", omniorb-nameserver,"* | *", omniorb-nameserver "*) ;;
  *) fail "Recommends names no omniorb-nameserver" ;;
esac

# Debian's package checker: no error; its warnings are listed (README.md says which remain).
if command -v lintian >/dev/null 2>&1; then
  lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
  sed 's/^/  /' "$work/lintian.txt" >&2
  if grep -q '^E: ' "$work/lintian.txt"; then
    fail "lintian reports errors"
  fi
  tolvan_log "lintian: no error"
else
  fail "lintian is not installed (apt-get install lintian)"
fi

# --- the contents, extracted ---------------------------------------------------------------

root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
for file in "$bin/TolvanComp" "$bin/rtc-send" "$bin/rtc-ctl" "$bin/rtc-echo" "$bin/rtc-host" \
  "$root/usr/share/man/man1/TolvanComp.1.gz" "$root/usr/share/man/man1/rtc-send.1.gz" \
  "$root/usr/share/man/man1/rtc-echo.1.gz" \
  "$root/usr/share/man/man1/rtc-host.1.gz" \
  "$root/usr/share/man/man1/rtc-ctl.1.gz" "$root/usr/share/doc/tolvan/README.md" \
  "$root/usr/share/doc/tolvan/copyright" "$root/usr/share/doc/tolvan/changelog.gz" \
  "$root/usr/share/doc/tolvan/examples/rtc.conf"; do
  [ -e "$file" ] || fail "the package lacks ${file#"$root"}"
done
[ -n "$(find "$root/usr/lib" -name Tolvan.so -path '*/tolvan/*' 2>/dev/null)" ] ||
  fail "the package lacks the component module .../tolvan/Tolvan.so"
# The changelog's latest entry is the package's version, which --version says too.
version=$(dpkg-deb -f "$deb" Version)
changed=$(zcat "$root/usr/share/doc/tolvan/changelog.gz" | sed -n '1s/^tolvan (\([^)]*\)).*/\1/p')
[ "$changed" = "$version" ] || fail "changelog.gz starts with version '$changed', the package is $version"
# Every form of rtc-ctl in its manual page's synopsis, and the sections --help cannot give.
page=$(zcat "$root/usr/share/man/man1/rtc-ctl.1.gz")
for part in "SYNOPSIS" "EXIT STATUS" "ENVIRONMENT" "FILES" "EXAMPLES" "exists TARGET" "ports"; do
  grep -qF "$part" <<<"$page" || fail "rtc-ctl(1) lacks '$part'"
done

# Nothing of the machine's configuration may change what the extracted programs do.
export OMNIORB_CONFIG=/dev/null RTC_MANAGER_CONFIG=/dev/null XDG_RUNTIME_DIR=$work
"$bin/TolvanComp" -h >"$work/help.txt" || fail "TolvanComp -h exited with $?"
grep -q '^Usage: TolvanComp' "$work/help.txt" || fail "TolvanComp -h printed: $(cat "$work/help.txt")"
for program in TolvanComp rtc-send rtc-ctl; do
  [ "$("$bin/$program" --version)" = "$program (Tolvan) $version" ] ||
    fail "$program --version does not say the package's version $version"
done

answers() {
  timeout 5 nameclt -ORBInitRef "NameService=corbaloc::127.0.0.1:$1/NameService" list ${2:+"$2"} \
    2>/dev/null
}

port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$candidate" 2>/dev/null && continue
  mkdir -p "$work/names"
  omniNames -start "$candidate" -ignoreport -ORBendPoint "giop:tcp:127.0.0.1:$candidate" \
    -datadir "$work/names" -errlog "$work/names/err.log" </dev/null >"$work/names/out" 2>&1 &
  ns_pid=$!
  for _ in $(seq 50); do
    kill -0 "$ns_pid" 2>/dev/null || break
    if answers "$candidate" >/dev/null && kill -0 "$ns_pid" 2>/dev/null; then
      port=$candidate
      break 2
    fi
    sleep 0.2
  done
  stop_pid "$ns_pid"
  ns_pid=""
  rm -rf "$work/names"
done
[ -n "$port" ] || fail "no private omniNames came up on 127.0.0.1"

host=$(uname -n)
host=${host%%.*}
path=$host.host_cxt/Tolvan0.rtc
(cd "$work" && exec "$bin/TolvanComp" -o "corba.nameservers:127.0.0.1:$port" \
  -o corba.endpoints:127.0.0.1: -o "logger.file_name:$work/rtc%p.log" \
  </dev/null >"$work/comp.out" 2>"$work/comp.err") &
comp_pid=$!
for _ in $(seq 150); do
  kill -0 "$comp_pid" 2>/dev/null || fail "TolvanComp ended: $(cat "$work/comp.err")"
  answers "$port" "$host.host_cxt" | grep -q '^Tolvan0\.rtc$' && break
  sleep 0.2
done
answers "$port" "$host.host_cxt" | grep -q '^Tolvan0\.rtc$' || fail "TolvanComp never registered"

line="a line from the package"
"$bin/rtc-send" --nameserver "127.0.0.1:$port" -o corba.endpoints:127.0.0.1: --activate \
  "$path" "$line" 2>"$work/send.err" || fail "rtc-send: $(cat "$work/send.err")"
for _ in $(seq 150); do
  grep -qxF "$line" "$work/comp.err" && break
  sleep 0.1
done
grep -qxF "$line" "$work/comp.err" || fail "TolvanComp did not print the line: $(cat "$work/comp.err")"

stop_pid "$comp_pid"
comp_pid=""
tolvan_log "the extracted package runs TolvanComp -h and carried one line from rtc-send"
