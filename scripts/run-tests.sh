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
# shellcheck source=lib/suite.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/suite.sh"

src_dir=$(tolvan_source_dir)
build_dir=${1:-${TOLVAN_TEST_BUILD_DIR:-$src_dir/build-tests}}
case $build_dir in
  /*) ;;
  *) build_dir=$PWD/$build_dir ;;
esac

tolvan_install_packages

# The runtime's folders stay in layers: an include that closes a cycle fails before the build.
bash "$src_dir/scripts/check-layers.sh" "$src_dir"

start=$SECONDS
rm -rf "$build_dir"
tolvan_build "$build_dir"
built=$SECONDS

status=0
tolvan_run_suite "$build_dir" || status=$?
tested=$SECONDS
tolvan_log "build $((built - start)) s, tests $((tested - built)) s, ctest status $status"

# The Debian package, checked from its extracted contents without installing it.
TMPDIR=$(tolvan_test_tmp "$build_dir") bash "$src_dir/scripts/check-package.sh" "$build_dir" \
  </dev/null || {
  tolvan_log "the package check failed"
  [ "$status" -ne 0 ] || status=1
}
tolvan_log "package check $((SECONDS - tested)) s"

# Every benchmark once, so that they keep building and running: the longer ones in their smoke
# mode (the others ignore the option and take a few seconds). No figure is judged here
# (scripts/run-bench.sh measures, in a Release build); a run that hangs fails after 5 minutes.
smoke_log=$build_dir/bench-smoke.log
for bench in "$build_dir"/bench/bench_*; do
  [ -x "$bench" ] || continue
  if ! TMPDIR=$(tolvan_test_tmp "$build_dir") timeout 300 "$bench" --smoke \
      --out "$build_dir/bench-smoke" </dev/null >>"$smoke_log" 2>&1; then
    tolvan_log "benchmark smoke run failed: $(basename "$bench"), see $smoke_log"
    [ "$status" -ne 0 ] || status=1
  fi
done

tolvan_reap_leftovers "$build_dir" || { [ "$status" -ne 0 ] || status=1; }
tolvan_discard_build "$build_dir"
exit "$status"
