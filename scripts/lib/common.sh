# SPDX-License-Identifier: Apache-2.0
# Shared by the user scripts: installing the Debian packages the build needs, and configuring.
# Source it; it defines functions only.

# Everything the build, the tests and the run scripts use, as Debian package names.
TOLVAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libomniorb4-dev omniidl omniorb omniorb-nameserver
  libgtest-dev nlohmann-json3-dev
  dpkg-dev help2man lintian
)
# What the fuzz targets add: clang and its libFuzzer runtime.
TOLVAN_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

tolvan_log() {
  printf '%s: %s\n' "${TOLVAN_SCRIPT:-tolvan}" "$*" >&2
}

tolvan_die() {
  tolvan_log "$*"
  exit 1
}

# Runs a command as root: directly when we are root, else through sudo.
tolvan_as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    tolvan_die "need root to run '$*' and sudo is not installed; run as root or install sudo"
  fi
}

# Installs whichever of the given packages (default: TOLVAN_PACKAGES) are missing (apt-get
# update first); does nothing, and needs no network, when all are installed already.
tolvan_install_packages() {
  local missing=() pkg
  [ "$#" -gt 0 ] || set -- "${TOLVAN_PACKAGES[@]}"
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
      missing+=("$pkg")
    fi
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    tolvan_log "all required packages are installed"
    return 0
  fi
  command -v apt-get >/dev/null 2>&1 ||
    tolvan_die "apt-get not found; install these packages by hand: ${missing[*]}"
  tolvan_log "installing: ${missing[*]}"
  # CI has no terminal and no standard input: nothing may ask a question.
  tolvan_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  tolvan_as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The repository's top folder (this file lives in scripts/lib/).
tolvan_source_dir() {
  (cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
}

# Number of processors to build and test with: $TOLVAN_JOBS, else all of them.
tolvan_jobs() {
  if [ -n "${TOLVAN_JOBS:-}" ]; then
    echo "$TOLVAN_JOBS"
  else
    nproc 2>/dev/null || echo 2
  fi
}

# Removes a build folder after its results were printed, when TOLVAN_DISCARD_BUILDS is 1 (CI
# sets it: a fresh machine may have the room of one build only). By hand, builds stay for a look.
tolvan_discard_build() {
  [ "${TOLVAN_DISCARD_BUILDS:-0}" = 1 ] || return 0
  local size
  size=$(du -sh "$1" 2>/dev/null | cut -f1)
  rm -rf "$1"
  tolvan_log "removed $1 (${size:-?})"
}
