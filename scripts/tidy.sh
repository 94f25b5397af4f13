#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy on every source of the
# project, built with clang into build-tidy/; any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh tidy
scripts/build.sh build-tidy -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
run-clang-tidy -p build-tidy -quiet -j "$(nproc)" "$PWD/(driver|url|net|text|digest|bench|testing|fuzz)/" \
  >build-tidy/tidy.log 2>&1 || { grep -E "error:|warning:" -A3 build-tidy/tidy.log; exit 1; }
echo "clang-tidy: no findings"
