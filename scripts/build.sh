#!/usr/bin/env bash
# Configures and builds into a build folder.
#   scripts/build.sh [folder] [cmake options...]   (default folder: build)
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
ninja -C "$dir" >/dev/null
