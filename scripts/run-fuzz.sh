#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each for a bounded time, starting from its inputs in tests/fuzz/corpus/<target>/.
#
# Usage: scripts/run-fuzz.sh [SECONDS] [TARGET...]
#   SECONDS  time for each target (default 30, or $TOLVAN_FUZZ_SECONDS)
#   TARGET   fuzz_... names to run (default: all of them)
#   builds in build-fuzz/ of the repository (TOLVAN_FUZZ_BUILD_DIR names another)
#
# Every stored input runs first, so the corpus doubles as the regression set. Exits non-zero
# when a target crashes, leaks, hits undefined behaviour or hangs; the input that did it is
# written to <build>/fuzz-artifacts/<target>/ and its path printed: add it to the target's
# corpus with the fix.
set -euo pipefail

TOLVAN_SCRIPT=run-fuzz
# shellcheck source=lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

src_dir=$(tolvan_source_dir)
build_dir=${TOLVAN_FUZZ_BUILD_DIR:-$src_dir/build-fuzz}
case $build_dir in
  /*) ;;
  *) build_dir=$PWD/$build_dir ;;
esac
seconds=${1:-${TOLVAN_FUZZ_SECONDS:-30}}
case $seconds in
  ''|*[!0-9]*) tolvan_die "usage: $0 [SECONDS] [TARGET...]: '$seconds' is no number of seconds" ;;
esac
shift $(($# > 0 ? 1 : 0))
corpus_root=$src_dir/tests/fuzz/corpus

tolvan_install_packages "${TOLVAN_PACKAGES[@]}" "${TOLVAN_FUZZ_PACKAGES[@]}"

start=$SECONDS
rm -rf "$build_dir"
tolvan_log "configuring $build_dir"
# Warnings are the plain build's business (GCC, -Werror); clang's own set differs.
# -O1 -g1, as for the sanitizer builds: half the compile time of -O2, and line tables only.
CC=clang CXX=clang++ cmake -S "$src_dir" -B "$build_dir" -G Ninja -DTOLVAN_FUZZ=ON \
  -DTOLVAN_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
tolvan_log "building the fuzz targets with $(tolvan_jobs) jobs"
cmake --build "$build_dir" --parallel "$(tolvan_jobs)" --target tolvan_fuzzers
built=$SECONDS

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for dir in "$corpus_root"/*/; do
    targets+=("$(basename "$dir")")
  done
fi

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
for target in "${targets[@]}"; do
  program=$build_dir/tests/fuzz/$target
  [ -x "$program" ] || tolvan_die "no fuzz target $target (have: $(ls "$corpus_root" | tr '\n' ' '))"
  [ -d "$corpus_root/$target" ] || tolvan_die "$target has no corpus in $corpus_root/$target"
  # New inputs go to a folder of the build; the repository's corpus is only read.
  work=$build_dir/fuzz-corpus/$target
  artifacts=$build_dir/fuzz-artifacts/$target
  mkdir -p "$work" "$artifacts"
  tolvan_log "$target: $seconds s"
  rc=0
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "$corpus_root/$target" \
    >"$build_dir/fuzz-$target.log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    tolvan_log "$target failed (status $rc); the end of its log:"
    tail -n 60 "$build_dir/fuzz-$target.log" >&2
    ls "$artifacts" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' \
      "$build_dir/fuzz-$target.log" | sed "s/^/  $target: /" >&2 || true
  fi
done
tolvan_log "build $((built - start)) s, fuzzing $((SECONDS - built)) s, status $status"
# A failing input was printed above; CI keeps nothing else of the build.
tolvan_discard_build "$build_dir"
exit "$status"
