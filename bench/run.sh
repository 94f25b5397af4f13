#!/usr/bin/env bash
# Measures tugline against curl and wget on the loopback interface and prints
# the figures and the goals they meet. It is a benchmark, not a test: a missed
# goal is reported, and only a wrong output file (or a failed download) makes
# it exit non-zero.
#
#   ./bench/run.sh
#
# It builds a Release tugline, serves a file of random bytes with a private
# nginx from a RAM-backed folder (/dev/shm, else a tmpfs it mounts as root,
# else a disk folder with a warning) and runs the three programs in turns, so
# that a slow moment of a noisy machine hits each of them alike. Figures are
# medians over the runs. Every output file is compared with the source.
#
# Environment (default in brackets):
#   BENCH_RUNS       [5]              runs of each program in each case
#   BENCH_MIB        [1024]           size of the large file in MiB
#   BENCH_SMALL      [200]            downloads of 1 KiB in one small run
#   BENCH_BUILD_DIR  [build-release]  build folder of the Release tugline
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

runs=${BENCH_RUNS:-5}
mib=${BENCH_MIB:-1024}
small_count=${BENCH_SMALL:-200}
build_dir=${BENCH_BUILD_DIR:-build-release}
large_bytes=$((mib * 1024 * 1024))
half_bytes=$((large_bytes / 2))
small_bytes=1024
# Source, one output and the small files, with room to spare.
mib_needed=$((2 * mib + 64))

scripts/deps.sh bench
echo "Building a Release tugline in $build_dir"
scripts/build.sh "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTUGLINE_TESTS=OFF
tugline="$repo/$build_dir/driver/tugline"
. scripts/nginx.sh

work=$(mktemp -d)
ram=""
ram_mounted=0
cleanup() {
  nginx_stop "$work"
  if [ -n "$ram" ]; then
    rm -rf "${ram:?}"/*
    if [ "$ram_mounted" = 1 ]; then umount "$ram"; fi
    rmdir "$ram" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

available_mib() { df --output=avail -BM "$1" | tail -n 1 | tr -dc 0-9; }
memory_available_mib() { awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo; }

# Sets ram to a folder for the served files and the outputs, in memory when
# possible, so that the figures measure the programs and not a disk.
choose_ram_folder() {
  if [ -d /dev/shm ] && [ -w /dev/shm ] &&
    [ "$(available_mib /dev/shm)" -ge "$mib_needed" ]; then
    ram=$(mktemp -d /dev/shm/tugline-bench.XXXXXX)
    echo "Files in $ram (RAM-backed /dev/shm)"
  elif [ "$(id -u)" -eq 0 ] && [ "$(memory_available_mib)" -ge "$mib_needed" ]; then
    ram=$(mktemp -d /tmp/tugline-bench.XXXXXX)
    mount -t tmpfs -o "size=${mib_needed}m" tmpfs "$ram"
    ram_mounted=1
    echo "Files in $ram (a tmpfs mounted for this run)"
  else
    ram="$work/files"
    mkdir "$ram"
    echo "WARNING: no RAM-backed folder has $mib_needed MiB free (/dev/shm is missing" \
      "or too small; a tmpfs of that size needs root and as much free memory)."
    echo "WARNING: using $ram on disk: the figures include the disk's writes."
    [ "$(available_mib "$ram")" -ge "$mib_needed" ] ||
      { echo "not even $ram has the room; try a smaller BENCH_MIB" >&2; exit 1; }
  fi
}

choose_ram_folder
# nginx's workers may run as another user: they must reach the served files.
chmod 755 "$ram"
www="$ram/www"
out="$ram/out"
results="$work/results"
mkdir -p "$www" "$out" "$results"

echo "Writing $mib MiB of random bytes"
head -c "$large_bytes" /dev/urandom > "$www/large.bin"
head -c "$small_bytes" /dev/urandom > "$www/small.bin"
nginx_start "$work" "$www"
base="http://127.0.0.1:$NGINX_PORT"

fail() { echo "FAILED: $*" >&2; exit 1; }

# timed CASE TOOL COMMAND...: runs the command once and appends to
# results/CASE.TOOL a line "wall_seconds cpu_seconds peak_rss_kib". Its
# standard output and error go where the caller sends them; it may run in a
# pipeline, hence the results in files.
timed() {
  local case=$1 tool=$2 start end status=0
  shift 2
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S %M' -o "$work/time.txt" timeout 900 "$@" || status=$?
  end=$(date +%s%N)
  [ "$status" -eq 0 ] || fail "$case: $tool exited with status $status"
  awk -v wall_ns=$((end - start)) '{ printf "%.4f %.2f %d\n", wall_ns / 1e9, $1 + $2, $3 }' \
    "$work/time.txt" >> "$results/$case.$tool"
}

same_as() {
  cmp -s "$1" "$2" || fail "$3: the output $2 differs from the source $1"
}

# The order of the programs turns from run to run.
order_of_run() {
  local tools=(tugline curl wget) i=$(($1 % 3))
  echo "${tools[@]:i}" "${tools[@]:0:i}"
}

large_quiet() {
  local tool=$1 file="$out/large.bin"
  rm -f "$file"
  case $tool in
    tugline) timed quiet tugline "$tugline" "$base/large.bin" -q -o "$file" > /dev/null ;;
    curl) timed quiet curl curl -s -o "$file" "$base/large.bin" ;;
    wget) timed quiet wget wget -q -O "$file" "$base/large.bin" ;;
  esac
  same_as "$www/large.bin" "$file" "$mib MiB, quiet, $tool"
  rm -f "$file"
}

# Progress shown, standard output (curl and wget: standard error) to a pipe.
large_progress() {
  local tool=$1 file="$out/large.bin"
  rm -f "$file"
  case $tool in
    tugline) timed progress tugline "$tugline" "$base/large.bin" -o "$file" | cat > /dev/null ;;
    curl) timed progress curl curl -o "$file" "$base/large.bin" 2>&1 | cat > /dev/null ;;
    wget) timed progress wget wget -O "$file" "$base/large.bin" 2>&1 | cat > /dev/null ;;
  esac
  same_as "$www/large.bin" "$file" "$mib MiB with progress, $tool"
  rm -f "$file"
}

# Many small downloads in one timed loop: the start-up of a process and of
# a connection is what this measures.
small_many() {
  local tool=$1 loop
  rm -f "$out"/small.*
  # The loop's words are expanded by the inner bash, one file per download.
  # shellcheck disable=SC2016
  case $tool in
    tugline) loop='"$0" "$1/small.bin" -q -o "$2/small.$i" > /dev/null' ;;
    curl) loop='curl -s -o "$2/small.$i" "$1/small.bin"' ;;
    wget) loop='wget -q -O "$2/small.$i" "$1/small.bin"' ;;
  esac
  timed small "$tool" bash -c "for i in \$(seq $small_count); do $loop || exit 1; done" \
    "$tugline" "$base" "$out"
  local i
  for i in $(seq "$small_count"); do
    same_as "$www/small.bin" "$out/small.$i" "1 KiB downloads, $tool"
  done
  rm -f "$out"/small.*
}

# The output already holds the first half; each program fetches the rest.
large_resume() {
  local tool=$1 file="$out/large.bin"
  head -c "$half_bytes" "$www/large.bin" > "$file"
  case $tool in
    tugline) timed resume tugline "$tugline" "$base/large.bin" -q -o "$file" > /dev/null ;;
    curl) timed resume curl curl -s -C - -o "$file" "$base/large.bin" ;;
    wget) timed resume wget wget -q -c -O "$file" "$base/large.bin" ;;
  esac
  same_as "$www/large.bin" "$file" "resumption, $tool"
  rm -f "$file"
}

run_case() {
  local case=$1 run tool
  printf 'Running %s:' "$case"
  for run in $(seq "$runs"); do
    for tool in $(order_of_run "$run"); do
      "$case" "$tool"
    done
    printf ' %d' "$run"
  done
  echo
}

# median CASE TOOL COLUMN (1 wall, 2 cpu, 3 rss)
median() {
  cut -d ' ' -f "$3" "$results/$1.$2" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

print_large_case() {
  local case=$1 title=$2 tool
  echo
  echo "== $title"
  printf '%-14s %10s %10s %14s\n' "" "wall s" "CPU s" "peak RSS KiB"
  for tool in tugline curl wget; do
    printf '%-14s %10s %10s %14s\n' "$tool" "$(median "$case" "$tool" 1)" \
      "$(median "$case" "$tool" 2)" "$(median "$case" "$tool" 3)"
  done
  for tool in curl wget; do
    printf '%-14s %10s %10s %14s\n' "tugline/$tool" \
      "$(ratio "$(median "$case" tugline 1)" "$(median "$case" "$tool" 1)")" \
      "$(ratio "$(median "$case" tugline 2)" "$(median "$case" "$tool" 2)")" \
      "$(ratio "$(median "$case" tugline 3)" "$(median "$case" "$tool" 3)")"
  done
}

per_download_ms() {
  awk -v s="$(median small "$1" "$2")" -v n="$small_count" 'BEGIN { printf "%.2f", s * 1000 / n }'
}

print_small_case() {
  local tool
  echo
  echo "== $small_count downloads of 1 KiB, one process each"
  printf '%-14s %14s %14s\n' "" "wall ms each" "CPU ms each"
  for tool in tugline curl wget; do
    printf '%-14s %14s %14s\n' "$tool" "$(per_download_ms "$tool" 1)" "$(per_download_ms "$tool" 2)"
  done
  for tool in curl wget; do
    printf '%-14s %14s %14s\n' "tugline/$tool" \
      "$(ratio "$(median small tugline 1)" "$(median small "$tool" 1)")" \
      "$(ratio "$(median small tugline 2)" "$(median small "$tool" 2)")"
  done
}

goals_met=0
goals_total=0
# goal TEXT VALUE LIMIT: met when VALUE <= LIMIT.
goal() {
  local verdict=MISSED
  goals_total=$((goals_total + 1))
  if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then
    verdict=met
    goals_met=$((goals_met + 1))
  fi
  printf '%-58s %6s <= %-4s %s\n' "$1" "$2" "$3" "$verdict"
}

print_goals() {
  echo
  echo "== Goals (tugline/curl, medians)"
  goal "$mib MiB with -q: wall time" "$(ratio "$(median quiet tugline 1)" "$(median quiet curl 1)")" 0.8
  goal "$mib MiB with -q: CPU time" "$(ratio "$(median quiet tugline 2)" "$(median quiet curl 2)")" 0.8
  goal "$mib MiB with -q: peak resident memory" \
    "$(ratio "$(median quiet tugline 3)" "$(median quiet curl 3)")" 0.5
  goal "1 KiB download: time" "$(ratio "$(median small tugline 1)" "$(median small curl 1)")" 0.5
  echo "$goals_met of $goals_total goals met"
}

echo "tugline: $tugline"
echo "curl:    $(curl --version | head -n 1)"
echo "wget:    $(wget --version | head -n 1)"
echo "$runs runs of each program per case, in turns; $(nproc) CPUs"
run_case large_quiet
run_case large_progress
run_case small_many
run_case large_resume

echo
echo "All output files are identical to their sources."
print_large_case quiet "$mib MiB, quiet (tugline -q, curl -s, wget -q), output to $ram"
print_large_case progress "$mib MiB with the progress display, its text to a pipe"
print_small_case
print_large_case resume "Resumption of the second half of $mib MiB (curl -C -, wget -c)"
print_goals
