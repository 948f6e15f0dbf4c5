# SPDX-License-Identifier: Apache-2.0
# Configuring, building and running the whole test suite in one build folder; shared by
# run-tests.sh and run-sanitizers.sh. Source it after common.sh; it defines functions only.

# tolvan_build BUILD_DIR [CMAKE_ARGS...]: configures BUILD_DIR with warnings as errors and the
# given arguments, and builds everything.
tolvan_build() {
  local build_dir=$1
  shift
  tolvan_log "configuring $build_dir"
  cmake -S "$(tolvan_source_dir)" -B "$build_dir" -G Ninja -DTOLVAN_WERROR=ON "$@"
  tolvan_log "building with $(tolvan_jobs) jobs"
  cmake --build "$build_dir" --parallel "$(tolvan_jobs)"
}

# The folder that holds every temporary folder of the tests of BUILD_DIR, so anything they leave
# behind can be told apart from the machine's other processes: by this path in its command
# line, or by an executable of this build.
tolvan_test_tmp() {
  echo "$1/test-tmp"
}

# tolvan_run_suite BUILD_DIR: runs every test of the build with ctest; returns ctest's status.
tolvan_run_suite() {
  local build_dir=$1 test_tmp
  test_tmp=$(tolvan_test_tmp "$build_dir")
  mkdir -p "$test_tmp"
  TMPDIR=$test_tmp ctest --test-dir "$build_dir" --output-on-failure -j"$(tolvan_jobs)" \
    </dev/null
}

# tolvan_reap_leftovers BUILD_DIR: returns 1 when processes started by the tests (or anything
# else run with their temporary folder) are still there after 10 s; those are listed and killed.
tolvan_reap_leftovers() {
  local build_dir=$1 test_tmp left="" pid
  test_tmp=$(tolvan_test_tmp "$build_dir")
  for _ in $(seq 50); do
    left=$(tolvan_leftovers "$build_dir" "$test_tmp")
    [ -n "$left" ] || break
    sleep 0.2
  done
  [ -n "$left" ] || return 0
  tolvan_log "processes left running by the tests:"
  for pid in $left; do
    printf '  %s: %s\n' "$pid" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
    kill -KILL "$pid" 2>/dev/null || true
  done
  return 1
}

# PIDs of processes started by a test run (executables of BUILD_DIR, or TEST_TMP in the command
# line) that are still there.
tolvan_leftovers() {
  local build_dir=$1 test_tmp=$2 dir pid exe cmd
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
