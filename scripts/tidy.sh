#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy on every source of the
# project, with the clang build in build-clang/ (the one .ci/run builds and
# tests): an existing one is reused as it is, with its compile commands
# written out, else it is built; any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh tidy
scripts/build.sh build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
run-clang-tidy -p build-clang -quiet -j "$(nproc)" "$PWD/(driver|http|body|console|file|url|net|text|digest|bench|testing|fuzz)/" \
  >build-clang/tidy.log 2>&1 || { grep -E "error:|warning:" -A3 build-clang/tidy.log; exit 1; }
echo "clang-tidy: no findings"
