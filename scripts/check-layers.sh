#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fails when the runtime's folders (framework/src/*/) include each other in a cycle.
#
# Usage: scripts/check-layers.sh [SOURCE_DIR]
#
# An edge A -> B is a file in framework/src/A/ that includes "B/...". The folders must form
# layers (framework/README.md draws them): tsort finds any cycle and names the folders in it.
set -euo pipefail

src_dir=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
runtime=$src_dir/framework/src

edges=$(
  for dir in "$runtime"/*/; do
    from=$(basename "$dir")
    grep -ho '^#include "[A-Za-z_]*/' "$dir"* 2>/dev/null |
      sed -e 's/^#include "//' -e 's#/$##' |
      while read -r to; do
        [ -d "$runtime/$to" ] || continue
        # A folder that includes itself is no edge; tsort reads "a a" as a node alone.
        echo "$from $to"
      done
  done | sort -u
)

if ! out=$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null) || [ -n "$out" ]; then
  echo "check-layers: the runtime's folders include each other in a cycle:" >&2
  printf '%s\n' "$out" | sed -n 's/^tsort: -: //p; s/^tsort: //p' >&2
  echo "check-layers: edges (folder -> folder it includes):" >&2
  printf '%s\n' "$edges" | awk '$1 != $2 { print "  " $1 " -> " $2 }' >&2
  exit 1
fi
echo "check-layers: no cycle among framework/src/ folders"
