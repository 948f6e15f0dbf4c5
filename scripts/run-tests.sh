#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds from scratch with warnings as errors, runs every test, then
# builds the Debian package and checks it (scripts/check-package.sh).
#
# Usage: scripts/run-tests.sh [BUILD_DIR]     (default: build-tests/ in the repository)
#
# The build folder is removed first, so every run starts fresh. Exits with ctest's status, or
# non-zero when a test left a process of its own running.
set -euo pipefail

TOLVAN_SCRIPT=run-tests
# shellcheck source=lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

src_dir=$(tolvan_source_dir)
build_dir=${1:-${TOLVAN_TEST_BUILD_DIR:-$src_dir/build-tests}}
case $build_dir in
  /*) ;;
  *) build_dir=$PWD/$build_dir ;;
esac
jobs=$(tolvan_jobs)

tolvan_install_packages

start=$SECONDS
rm -rf "$build_dir"
tolvan_log "configuring $build_dir"
cmake -S "$src_dir" -B "$build_dir" -G Ninja -DTOLVAN_WERROR=ON
tolvan_log "building with $jobs jobs"
cmake --build "$build_dir" --parallel "$jobs"
built=$SECONDS

# Every temporary folder of the tests lives here, so anything they leave behind can be told
# apart from the machine's other processes: by this path in its command line, or by an
# executable of this build.
test_tmp=$build_dir/test-tmp
mkdir -p "$test_tmp"

status=0
TMPDIR=$test_tmp ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" </dev/null ||
  status=$?
tested=$SECONDS
tolvan_log "build $((built - start)) s, tests $((tested - built)) s, ctest status $status"

# The Debian package, checked from its extracted contents without installing it.
TMPDIR=$test_tmp bash "$src_dir/scripts/check-package.sh" "$build_dir" </dev/null || {
  tolvan_log "the package check failed"
  [ "$status" -ne 0 ] || status=1
}
tolvan_log "package check $((SECONDS - tested)) s"

# PIDs of processes started by this test run that are still there.
leftovers() {
  local dir pid exe cmd
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" != "$$" ] || continue
    exe=$(readlink "$dir/exe" 2>/dev/null) || continue
    cmd=$(tr '\0' ' ' <"$dir/cmdline" 2>/dev/null) || continue
    case "$exe $cmd" in
      "$build_dir"/*|*" $test_tmp"*|*"$test_tmp/"*) echo "$pid" ;;
    esac
  done
}

left=""
for _ in $(seq 50); do
  left=$(leftovers)
  [ -n "$left" ] || break
  sleep 0.2
done
if [ -n "$left" ]; then
  tolvan_log "processes left running by the tests:"
  for pid in $left; do
    printf '  %s: %s\n' "$pid" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
    kill -KILL "$pid" 2>/dev/null || true
  done
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
