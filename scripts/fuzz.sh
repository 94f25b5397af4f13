#!/usr/bin/env bash
# Fuzzes every parser with libFuzzer under ASan and UBSan, built with clang++
# in build-fuzz/.
#   scripts/fuzz.sh            every target at once, FUZZ_SECONDS each
#                              (default 60), on a fresh copy of its seed corpus
#                              in fuzz/corpus-work/<target>/
#   scripts/fuzz.sh --replay   every seed corpus run once, as a regression test
# A target is fuzz/fuzz_<name>.cpp with its seeds in fuzz/corpus/<name>/.
# Fails when any target crashes, breaks an invariant, leaks or hangs (an input
# over 10 s); its input is left in fuzz/corpus-work/findings/, its log in
# fuzz/corpus-work/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-fuzz}"
case "$mode" in
  fuzz | --replay) ;;
  *) echo "usage: scripts/fuzz.sh [--replay]" >&2; exit 2 ;;
esac
seconds="${FUZZ_SECONDS:-60}"

scripts/deps.sh fuzz
scripts/build.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DTUGLINE_FUZZ=ON -DTUGLINE_TESTS=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

work=fuzz/corpus-work
findings="$work/findings"
rm -rf "$findings"
mkdir -p "$findings"

targets=()
for seeds in fuzz/corpus/*/; do
  targets+=("$(basename "$seeds")")
done

# fuzz_target <name>: runs one target into its log; its status is libFuzzer's.
fuzz_target() {
  local name="$1" corpus="$work/$1"
  local options=(-timeout=10 -print_final_stats=1 -artifact_prefix="$findings/$name-")
  if [ "$mode" = --replay ]; then
    "build-fuzz/fuzz/fuzz_$name" "${options[@]}" -runs=0 "fuzz/corpus/$name"
  else
    rm -rf "$corpus"
    cp -r "fuzz/corpus/$name" "$corpus"
    "build-fuzz/fuzz/fuzz_$name" "${options[@]}" -max_total_time="$seconds" "$corpus"
  fi
}

pids=()
for name in "${targets[@]}"; do
  fuzz_target "$name" >"$work/$name.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  name="${targets[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
  found=$(find "$findings" -name "$name-*" | wc -l)
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    echo "fuzz_$name: FAILED after ${runs:-?} executions (status $status), see $work/$name.log"
    tail -n 30 "$work/$name.log"
    failed=1
  else
    echo "fuzz_$name: ${runs:-?} executions, no findings"
  fi
done
exit "$failed"
