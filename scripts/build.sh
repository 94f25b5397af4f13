#!/usr/bin/env bash
# Configures and builds into a build folder.
#   scripts/build.sh [folder] [cmake options...]   (default folder: build)
# Quiet when it succeeds; when CMake or the compiler fails, everything that
# step printed is shown on standard error and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# quietly COMMAND...: runs it with its output kept in the log, shown only when
# it fails.
quietly() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "scripts/build.sh: failed: $*" >&2
    exit 1
  fi
}

quietly cmake -S . -B "$dir" -G Ninja "$@"
quietly ninja -C "$dir"
