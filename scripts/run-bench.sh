#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds the benchmarks (Release) and runs each, printing its figures.
#
# Usage: scripts/run-bench.sh [--smoke] [BUILD_DIR]     (default: build-bench/ in the repository)
#
# The figures are ratios against baselines measured in the same run; nothing here passes or
# fails on speed. Exits non-zero only when the build fails or a benchmark reports an error.
# --smoke runs the end-to-end benchmark in seconds instead of minutes (figures meaningless).
set -euo pipefail

TOLVAN_SCRIPT=run-bench
# shellcheck source=lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

smoke=()
if [ "${1:-}" = "--smoke" ]; then
  smoke=(--smoke)
  shift
fi
src_dir=$(tolvan_source_dir)
build_dir=${1:-${TOLVAN_BENCH_BUILD_DIR:-$src_dir/build-bench}}
case $build_dir in
  /*) ;;
  *) build_dir=$PWD/$build_dir ;;
esac

# gnuplot draws the latency plot; the tests do not need it.
TOLVAN_PACKAGES+=(gnuplot-nox)
tolvan_install_packages
tolvan_log "building (Release) in $build_dir"
# The benchmarks sit beside the tests in the tree, so the test switch stays on; only the
# benchmark targets are built.
cmake -S "$src_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTOLVAN_BUILD_TESTS=ON >/dev/null
cmake --build "$build_dir" --parallel "$(tolvan_jobs)" --target tolvan_benchmarks

mapfile -t benches < <(find "$build_dir/bench" -maxdepth 1 -name 'bench_*' -type f -perm -u+x |
  sort)
[ "${#benches[@]}" -gt 0 ] || tolvan_die "the build made no benchmark in $build_dir/bench"

status=0
for bench in "${benches[@]}"; do
  printf '\n=== %s\n' "$(basename "$bench")"
  "$bench" "${smoke[@]}" </dev/null || { tolvan_log "$(basename "$bench") failed"; status=1; }
done
results=$build_dir/bench/results${smoke:+-smoke}
if [ -f "$results/end-to-end.md" ]; then
  printf '\nend-to-end results: %s (table), %s (CSV), %s (plot)\n' "$results/end-to-end.md" \
    "$results/end-to-end.csv" "$results/latency.png"
fi
exit "$status"
