#!/usr/bin/env bash
# Formats the C++ sources with .clang-format, or checks that they are.
#   scripts/format.sh           rewrites every tracked .h and .cpp in place
#   scripts/format.sh --check   fails, listing the files, when one differs
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh format
mapfile -t files < <(git ls-files '*.h' '*.cpp')
if [ "${1:-}" = "--check" ]; then
  if ! clang-format --dry-run --Werror "${files[@]}" 2>build-format.log; then
    grep -oE '^[^ :]+\.(h|cpp):[0-9]+:[0-9]+: error' build-format.log | cut -d: -f1 | sort -u |
      sed 's/^/not formatted: /'
    rm -f build-format.log
    exit 1
  fi
  rm -f build-format.log
  echo "clang-format: every source is formatted"
else
  clang-format -i "${files[@]}"
fi
