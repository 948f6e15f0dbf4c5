#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the whole tree under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, each from scratch, and runs every test in each build.
#
# Usage: scripts/run-sanitizers.sh [address|thread|all]     (default: all)
#   builds in build-asan/ and build-tsan/ of the repository (TOLVAN_SANITIZE_BUILD_PREFIX
#   replaces the "build" part of those paths)
#
# Reports go to files under <build>/sanitizer-logs/, never to standard error: the tests read
# the component's standard error, and a report there would be taken for output. Any report
# fails the run, even when every test passed, as does a failing test.
set -euo pipefail

TOLVAN_SCRIPT=run-sanitizers
# shellcheck source=lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
# shellcheck source=lib/suite.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/suite.sh"

src_dir=$(tolvan_source_dir)
prefix=${TOLVAN_SANITIZE_BUILD_PREFIX:-$src_dir/build}
case $prefix in
  /*) ;;
  *) prefix=$PWD/$prefix ;;
esac
suppressions=$src_dir/scripts/sanitizers

which=${1:-all}
case $which in
  address|thread|all) ;;
  *) tolvan_die "usage: $0 [address|thread|all]" ;;
esac

tolvan_install_packages

# run_one NAME SANITIZERS: a fresh build in <prefix>-NAME with -fsanitize=SANITIZERS, and the
# whole suite run in it. Returns non-zero on a failed test or any report.
run_one() {
  local name=$1 sanitizers=$2 status=0 start built
  local build_dir=$prefix-$name
  local logs=$build_dir/sanitizer-logs
  rm -rf "$build_dir"
  mkdir -p "$logs"

  # Set for the build too: test discovery runs the test programs.
  # The first report ends the process (halt_on_error) with a status no test expects.
  export ASAN_OPTIONS="log_path=$logs/asan:halt_on_error=1:detect_leaks=1:exitcode=86"
  export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="log_path=$logs/ubsan:halt_on_error=1:print_stacktrace=1:exitcode=87"
  export TSAN_OPTIONS="log_path=$logs/tsan:halt_on_error=1:exitcode=88:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp"

  start=$SECONDS
  # Warnings are not errors here: the instrumentation makes GCC report uninitialised reads and
  # out-of-bounds subscripts in code it compiles cleanly otherwise (the plain build keeps
  # -Werror).
  # -O1 halves the compile time of the instrumented build against -O2 and keeps the stacks in
  # reports close to the source. -g1 keeps the line tables that the reports' stacks need and
  # drops the rest of the debug information.
  tolvan_build "$build_dir" -DTOLVAN_SANITIZE="$sanitizers" -DTOLVAN_WERROR=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" ||
    return 1
  built=$SECONDS
  tolvan_run_suite "$build_dir" || status=$?
  tolvan_reap_leftovers "$build_dir" || { [ "$status" -ne 0 ] || status=1; }

  local reports
  reports=$(find "$logs" -type f | sort)
  if [ -n "$reports" ]; then
    tolvan_log "$name: sanitizer reports:"
    local file
    for file in $reports; do
      printf '==== %s\n' "$file" >&2
      head -n 80 "$file" >&2
    done
    [ "$status" -ne 0 ] || status=1
  fi
  tolvan_log "$name: build $((built - start)) s, tests $((SECONDS - built)) s, status $status"
  tolvan_discard_build "$build_dir"
  return "$status"
}

status=0
if [ "$which" = address ] || [ "$which" = all ]; then
  run_one asan address,undefined || status=1
fi
if [ "$which" = thread ] || [ "$which" = all ]; then
  run_one tsan thread || status=1
fi
exit "$status"
