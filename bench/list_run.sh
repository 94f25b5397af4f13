#!/usr/bin/env bash
# Measures list runs of tugline (several downloads in one process) against
# curl, wget and aria2c on the loopback interface, and prints the figures
# and the goals they meet. It is a benchmark, not a test: a missed goal is
# reported, and only a wrong output file (or a run that ends otherwise than
# it should) makes it exit non-zero.
#
#   ./bench/list_run.sh
#
# It builds a Release tugline, serves the files with a private nginx (one
# worker) from a RAM-backed folder when there is one (bench/measure.sh), and
# runs the programs in turns, so that a slow moment of a noisy machine hits
# each of them alike. The cases:
#   - 1000 files of 16 KiB, one after the other: tugline -i against
#     curl --remote-name-all (one process for all the URLs, over one
#     connection it keeps) and wget -i;
#   - the same files 16 at once: tugline --parallel 16 -i against
#     curl -Z --parallel-max 16 and aria2c -j 16;
#   - 64 files of 16 MiB, 8 at once: tugline --parallel 8 -i against
#     aria2c -j 8 and curl -Z --parallel-max 8;
#   - 100 000 URLs that the server answers with a fast 404, 16 at once:
#     the time from the start to the first request at the server (its
#     access log's $msec), the wall time and the peak memory, tugline
#     against aria2c -j 16. Every download fails, so tugline keeps a report
#     of each for the summary, which is the most a list of that length
#     holds.
# The files of the first three cases are hard links to one source each,
# and every output is compared with it. Figures are medians over the runs;
# the load of the machine is shown before and after.
#
# Environment (default in brackets):
#   BENCH_RUNS       [3]              runs of each program in each case
#   BENCH_LIST_SMALL [1000]           files of 16 KiB
#   BENCH_LIST_LARGE [64]             files of 16 MiB
#   BENCH_LIST_URLS  [100000]         URLs of the long list
#   BENCH_BUILD_DIR  [build-release]  build folder of the Release tugline
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

runs=${BENCH_RUNS:-3}
small_count=${BENCH_LIST_SMALL:-1000}
large_count=${BENCH_LIST_LARGE:-64}
url_count=${BENCH_LIST_URLS:-100000}
build_dir=${BENCH_BUILD_DIR:-build-release}
small_bytes=$((16 * 1024))
large_bytes=$((16 * 1024 * 1024))
# One output of every large file, the sources and room to spare.
mib_needed=$((large_count * 16 + 64))

scripts/deps.sh bench
echo "Building a Release tugline in $build_dir"
scripts/build.sh "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTUGLINE_TESTS=OFF
tugline="$repo/$build_dir/driver/tugline"
. scripts/nginx.sh
. bench/measure.sh

work=$(mktemp -d)
results="$work/results"
ram=""
ram_mounted=0
cleanup() {
  nginx_stop "$work"
  release_folder "$ram" "$ram_mounted"
  rm -rf "$work"
}
trap cleanup EXIT

choose_ram_folder
chmod 755 "$ram"
www="$ram/www"
out="$ram/out"
mkdir -p "$www/small" "$www/large" "$out" "$results"

echo "Writing the sources: $small_count links to 16 KiB, $large_count links to 16 MiB"
head -c "$small_bytes" /dev/urandom > "$www/small.bin"
head -c "$large_bytes" /dev/urandom > "$www/large.bin"
chmod 644 "$www/small.bin" "$www/large.bin"
for i in $(seq "$small_count"); do ln "$www/small.bin" "$www/small/s$i.bin"; done
for i in $(seq "$large_count"); do ln "$www/large.bin" "$www/large/l$i.bin"; done
first_log="$work/first.log"
# Under /none/ every request is a 404 at once, logged with its moment.
NGINX_HTTP_DIRECTIVES="log_format moment '\$msec';" nginx_start "$work" "$www" \
  "location /none/ { access_log $first_log moment; return 404; }"
base="http://127.0.0.1:$NGINX_PORT"

lists="$work/lists"
mkdir -p "$lists"
for i in $(seq "$small_count"); do echo "$base/small/s$i.bin"; done > "$lists/small"
for i in $(seq "$large_count"); do echo "$base/large/l$i.bin"; done > "$lists/large"
for i in $(seq "$url_count"); do echo "$base/none/n$i.bin"; done > "$lists/urls"

# expect_copies DIR COUNT SOURCE CASE: DIR holds COUNT files, each the
# bytes of SOURCE; then DIR is removed.
expect_copies() {
  local dir=$1 count=$2 source=$3 case=$4 held digests
  held=$(find "$dir" -type f | wc -l)
  [ "$held" -eq "$count" ] || fail "$case: $held files in $dir, not $count"
  digests=$(find "$dir" -type f -print0 | xargs -0 sha1sum | cut -c1-40 | sort -u)
  [ "$digests" = "$(sha1sum < "$source" | cut -c1-40)" ] ||
    fail "$case: a file in $dir differs from $source"
  rm -rf "$dir"
}

# fetch_list CASE TOOL LIST_FILE AT_ONCE DIR: the downloads of the list into
# DIR, AT_ONCE at a time (1: one after the other).
fetch_list() {
  local case=$1 tool=$2 list=$3 at_once=$4 dir=$5 urls
  mkdir -p "$dir"
  mapfile -t urls < "$list"
  case $tool in
    tugline)
      if [ "$at_once" -eq 1 ]; then
        timed "$case" tugline "$tugline" -i "$list" --output-dir "$dir" > /dev/null
      else
        timed "$case" tugline "$tugline" --parallel "$at_once" -i "$list" --output-dir "$dir" \
          > /dev/null
      fi
      ;;
    curl) timed "$case" curl curl -s --output-dir "$dir" --remote-name-all "${urls[@]}" ;;
    curl-Z)
      # -s does not quieten the meter of -Z (curl 7.88), which goes to
      # standard error.
      timed "$case" curl-Z curl -s -Z --parallel-max "$at_once" --output-dir "$dir" \
        --remote-name-all "${urls[@]}" 2> /dev/null
      ;;
    wget) timed "$case" wget wget -q -P "$dir" -i "$list" ;;
    aria2c)
      timed "$case" aria2c aria2c -q -j "$at_once" --allow-overwrite=true \
        --auto-file-renaming=false -d "$dir" -i "$list"
      ;;
  esac
}

small_sequential() {
  fetch_list small-seq "$1" "$lists/small" 1 "$out/small"
  expect_copies "$out/small" "$small_count" "$www/small.bin" "16 KiB one after the other, $1"
}

small_parallel() {
  fetch_list small-par "$1" "$lists/small" 16 "$out/small"
  expect_copies "$out/small" "$small_count" "$www/small.bin" "16 KiB 16 at once, $1"
}

large_parallel() {
  fetch_list large-par "$1" "$lists/large" 8 "$out/large"
  expect_copies "$out/large" "$large_count" "$www/large.bin" "16 MiB 8 at once, $1"
}

# The long list of 404s: each run ends with its tool's status for a failed
# download, and the moment of its first request is taken from the log.
long_list() {
  local tool=$1 start_ns first
  : > "$first_log"
  mkdir -p "$out/long"
  case $tool in
    tugline)
      TIMED_STATUS=1 timed long tugline "$tugline" --parallel 16 -i "$lists/urls" \
        --output-dir "$out/long" > /dev/null
      ;;
    aria2c)
      TIMED_STATUS=3 timed long aria2c aria2c -q -j 16 -d "$out/long" -i "$lists/urls"
      ;;
  esac
  start_ns=$(cat "$work/start.ns")
  first=$(head -n 1 "$first_log")
  [ "$(wc -l < "$first_log")" -eq "$url_count" ] ||
    fail "long list, $tool: $(wc -l < "$first_log") requests, not $url_count"
  awk -v first="$first" -v start="$start_ns" 'BEGIN { printf "%.1f\n", first * 1000 - start / 1e6 }' \
    >> "$results/first.$tool"
  [ -z "$(find "$out/long" -type f)" ] || fail "long list, $tool: a 404 left a file"
  rm -rf "$out/long"
}

# median_of FILE: the median of the numbers in FILE, one a line.
median_of() {
  sort -g "$1" |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

print_long_case() {
  local tool
  echo
  echo "== $url_count URLs answered 404, 16 at once"
  printf '%-20s %12s %10s %10s %14s\n' "" "first req ms" "wall s" "CPU s" "peak RSS KiB"
  for tool in tugline aria2c; do
    printf '%-20s %12s %10s %10s %14s\n' "$tool" "$(median_of "$results/first.$tool")" \
      "$(median long "$tool" 1)" "$(median long "$tool" 2)" "$(median long "$tool" 3)"
  done
  printf '%-20s %12s %10s %10s %14s\n' "tugline/aria2c" \
    "$(ratio "$(median_of "$results/first.tugline")" "$(median_of "$results/first.aria2c")")" \
    "$(wall_ratio long aria2c)" \
    "$(ratio "$(median long tugline 2)" "$(median long aria2c 2)")" \
    "$(ratio "$(median long tugline 3)" "$(median long aria2c 3)")"
}

print_goals() {
  echo
  echo "== Goals (medians; ratios of wall times)"
  goal "$small_count x 16 KiB one after the other: tugline/curl" "$(wall_ratio small-seq curl)" 0.7
  goal "$small_count x 16 KiB, 16 at once: tugline/curl -Z" "$(wall_ratio small-par curl-Z)" 0.7
  goal "$small_count x 16 KiB, 16 at once: tugline/aria2c" "$(wall_ratio small-par aria2c)" 1
  goal "$large_count x 16 MiB, 8 at once: tugline/aria2c" "$(wall_ratio large-par aria2c)" 1
  goal "$url_count URLs: time to the first request, tugline/aria2c" \
    "$(ratio "$(median_of "$results/first.tugline")" "$(median_of "$results/first.aria2c")")" 1
  goal "$url_count URLs: wall, tugline/aria2c" "$(wall_ratio long aria2c)" 1
  goal "$url_count URLs: peak resident memory of tugline (MiB)" \
    "$(awk -v k="$(median long tugline 3)" 'BEGIN { printf "%.2f", k / 1024 }')" 64
  echo "$goals_met of $goals_total goals met"
}

echo "tugline: $tugline"
echo "curl:    $(curl --version | head -n 1)"
echo "wget:    $(wget --version | head -n 1)"
echo "aria2c:  $(aria2c --version | head -n 1)"
echo "$runs runs of each program per case, in turns; $(nproc) CPUs; load before: $(cut -d ' ' -f 1-3 /proc/loadavg)"
run_case small_sequential tugline curl wget
run_case small_parallel tugline curl-Z aria2c
run_case large_parallel tugline aria2c curl-Z
run_case long_list tugline aria2c
echo "Load after: $(cut -d ' ' -f 1-3 /proc/loadavg)"

echo
echo "All output files are identical to their sources."
print_large_case small-seq \
  "$small_count files of 16 KiB, one after the other (tugline -i, curl --remote-name-all, wget -i)" \
  curl wget
print_large_case small-par \
  "$small_count files of 16 KiB, 16 at once (--parallel 16, curl -Z --parallel-max 16, aria2c -j 16)" \
  curl-Z aria2c
print_large_case large-par \
  "$large_count files of 16 MiB, 8 at once (--parallel 8, aria2c -j 8, curl -Z --parallel-max 8)" \
  aria2c curl-Z
print_long_case
print_goals
