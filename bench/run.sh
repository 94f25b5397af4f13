#!/usr/bin/env bash
# Measures tugline against curl and wget on the loopback interface, and
# against the floors: bench/plain_fetch.c, the plainest copy there is (recv and
# write, or splice through a pipe), and over https bench/tls_fetch.c (SSL_read
# and write on one thread, or the two halves on two threads through a small
# ring), and prints the figures and the goals they meet. It is a benchmark, not a test: a missed goal is reported, and only a
# wrong output file (or a failed download) makes it exit non-zero.
#
#   ./bench/run.sh
#
# It builds a Release tugline, plain_fetch and tls_fetch, serves a file of random bytes
# with a private nginx from a RAM-backed folder (/dev/shm, else a tmpfs it
# mounts as root, else a disk folder with a warning) and runs the programs in
# turns, so that a slow moment of a noisy machine hits each of them alike.
# The progress display is measured with its text to a pipe, to /dev/null and
# to a terminal (script(1)), and the quiet download once more over https
# (a second nginx with a certificate made for the run) and with --checksum
# sha256 against itself without it; each https run of tugline tells which TLS
# path it took (TUGLINE_REPORT_TLS_PATH), and the table says. A last case measures the accuracy of
# --limit-rate: 16 MiB at 2 MiB/s, which should take 8 s (curl --limit-rate
# beside it). Two cases measure --connections: 256 MiB from a location that
# nginx limits to 16 MiB/s per connection, in 8 segments against one
# connection, and the large file over https from an nginx with 4 worker
# processes, in 4 segments against curl. One case writes the quiet download
# into a file on ext4 (the build folder's file system when it is ext4, else
# an ext4 image that it loop-mounts as root, else the case is left out), with
# the syncs that raise the file's committed length against the same download
# without them (no-sync: TUGLINE_NO_SYNC=1, a switch of the program for this
# benchmark alone, which leaves out every fdatasync and sync_file_range and
# still raises the length). Figures are medians over the runs. Every output
# file is compared with the source. The output files' file system is
# reported (its page cache sets much of the cost of a write, and whether a
# side file's copy into the output file is shared or made). List runs have a
# benchmark of their own, bench/list_run.sh.
#
# Environment (default in brackets):
#   BENCH_RUNS       [5]              runs of each program in each case
#   BENCH_MIB        [1024]           size of the large file in MiB
#   BENCH_SMALL      [200]            downloads of 1 KiB in one small run
#   BENCH_BUILD_DIR  [build-release]  build folder of the Release tugline
#   BENCH_OUT_DIR    [the RAM folder] folder of the output files, such as a
#                                     btrfs or xfs mount; the served files
#                                     stay in the RAM folder
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

runs=${BENCH_RUNS:-5}
mib=${BENCH_MIB:-1024}
small_count=${BENCH_SMALL:-200}
build_dir=${BENCH_BUILD_DIR:-build-release}
out_dir=${BENCH_OUT_DIR:-}
large_bytes=$((mib * 1024 * 1024))
half_bytes=$((large_bytes / 2))
small_bytes=1024
limited_bytes=$((16 * 1024 * 1024))
limited_rate=2M
limited_seconds=8
rated_mib=256
rated_bytes=$((rated_mib * 1024 * 1024))
rated_limit=16m
# Sources, one output of each size and the small files, with room to spare.
mib_needed=$((2 * mib + 2 * rated_mib + 64))

scripts/deps.sh bench
echo "Building a Release tugline in $build_dir"
scripts/build.sh "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTUGLINE_TESTS=OFF
tugline="$repo/$build_dir/driver/tugline"
plain_fetch="$repo/$build_dir/bench/plain_fetch"
mkdir -p "$(dirname "$plain_fetch")"
cc -O2 -Wall -Wextra -Werror -o "$plain_fetch" bench/plain_fetch.c
tls_fetch="$repo/$build_dir/bench/tls_fetch"
cc -O2 -Wall -Wextra -Werror -o "$tls_fetch" bench/tls_fetch.c -lssl -lcrypto -lpthread
. scripts/nginx.sh
. bench/measure.sh

work=$(mktemp -d)
ram=""
ram_mounted=0
disk=""
disk_mounted=0
cleanup() {
  nginx_stop "$work"
  nginx_stop "$work/tls"
  nginx_stop "$work/tls4"
  if [ -n "$out_dir" ] && [ -n "${out:-}" ]; then rm -rf "$out"; fi
  release_folder "$ram" "$ram_mounted"
  release_folder "$disk" "$disk_mounted"
  rm -rf "$work"
}
trap cleanup EXIT

# Sets disk to a folder on ext4 for the case of the syncs: where the build
# folder is, when that is ext4 with the room, else an ext4 image
# loop-mounted as root, else nothing (the case is left out).
choose_disk_folder() {
  local image="$work/ext4.img" image_mib=$((mib + 256))
  if [ "$(df --output=fstype "$repo/$build_dir" | tail -n 1)" = ext4 ] &&
    [ "$(available_mib "$repo/$build_dir")" -ge $((mib + 64)) ]; then
    disk=$(mktemp -d "$repo/$build_dir/bench-disk.XXXXXX")
    echo "Synced files in $disk (ext4)"
  elif [ "$(id -u)" -eq 0 ] && command -v mkfs.ext4 > /dev/null &&
    [ "$(available_mib "$work")" -ge "$image_mib" ]; then
    truncate -s "${image_mib}M" "$image"
    mkfs.ext4 -q -F "$image"
    disk="$work/ext4"
    mkdir "$disk"
    mount -o loop "$image" "$disk"
    disk_mounted=1
    echo "Synced files in $disk (an ext4 image mounted for this run)"
  else
    echo "WARNING: no ext4 folder with $((mib + 64)) MiB free, and no image of one to mount" \
      "(that needs root and mkfs.ext4): the case of the syncs is left out."
  fi
}

choose_ram_folder
choose_disk_folder
# nginx's workers may run as another user: they must reach the served files.
chmod 755 "$ram"
www="$ram/www"
if [ -n "$out_dir" ]; then
  out=$(mktemp -d "$out_dir/tugline-bench-out.XXXXXX")
else
  out="$ram/out"
fi
results="$work/results"
mkdir -p "$www" "$out" "$results"
# df names ext4 as ext4, where stat -f gives the magic number's "ext2/ext3".
out_fs=$(df --output=fstype "$out" | tail -n 1)
echo "Output files in $out (file system: $out_fs)"

echo "Writing $mib MiB of random bytes"
head -c "$large_bytes" /dev/urandom > "$www/large.bin"
head -c "$small_bytes" /dev/urandom > "$www/small.bin"
large_sha256=$(sha256sum "$www/large.bin" | cut -c1-64)
head -c "$limited_bytes" /dev/urandom > "$www/limited.bin"
head -c "$rated_bytes" /dev/urandom > "$www/rated.bin"
# Only rated.bin is served at a limited rate per connection.
nginx_start "$work" "$www" "location = /rated.bin { limit_rate $rated_limit; }"
base="http://127.0.0.1:$NGINX_PORT"
floor_args=(127.0.0.1 "$NGINX_PORT" /large.bin)

# The same files over https, from a second nginx with a certificate for
# 127.0.0.1 that both clients are told to trust (and nothing else).
tls_work="$work/tls"
mkdir -p "$tls_work"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext "subjectAltName=IP:127.0.0.1" -keyout "$tls_work/key.pem" \
  -out "$tls_work/cert.pem" 2>/dev/null
nginx_start "$tls_work" "$www" \
  "ssl_certificate $tls_work/cert.pem; ssl_certificate_key $tls_work/key.pem;" ssl
tls_base="https://127.0.0.1:$NGINX_PORT"
tls_floor_args=(127.0.0.1 "$NGINX_PORT" /large.bin)
# Its encryption spread over 4 worker processes, for the segmented https case.
tls4_work="$work/tls4"
mkdir -p "$tls4_work"
NGINX_WORKERS=4 nginx_start "$tls4_work" "$www" \
  "ssl_certificate $tls_work/cert.pem; ssl_certificate_key $tls_work/key.pem;" ssl
tls4_base="https://127.0.0.1:$NGINX_PORT"

large_quiet() {
  local tool=$1 file="$out/large.bin"
  rm -f "$file"
  case $tool in
    tugline) timed quiet tugline "$tugline" "$base/large.bin" -q -o "$file" > /dev/null ;;
    curl) timed quiet curl curl -s -o "$file" "$base/large.bin" ;;
    wget) timed quiet wget wget -q -O "$file" "$base/large.bin" ;;
    recv-loop) timed quiet recv-loop "$plain_fetch" recv "${floor_args[@]}" "$file" ;;
    splice-loop) timed quiet splice-loop "$plain_fetch" splice "${floor_args[@]}" "$file" ;;
  esac
  same_as "$www/large.bin" "$file" "$mib MiB, quiet, $tool"
  rm -f "$file"
}

# The quiet download with and without --checksum: the digest is computed
# beside the transfer, so it should cost little wall time.
large_checksum() {
  local tool=$1 file="$out/checksum.$1"
  rm -f "$file"
  case $tool in
    tugline) timed checksum tugline "$tugline" "$base/large.bin" -q -o "$file" > /dev/null ;;
    checksum)
      timed checksum checksum "$tugline" "$base/large.bin" -q -o "$file" \
        --checksum "sha256:$large_sha256" > /dev/null
      ;;
  esac
  same_as "$www/large.bin" "$file" "$mib MiB, quiet, $tool"
  rm -f "$file"
}

# The quiet download into a file on ext4, with the syncs of its committed
# length and without them: they should cost little wall time. The load of
# the machine is noted before each run, as the syncs wait for a shared disk.
large_synced() {
  local tool=$1 file="$disk/synced.bin"
  rm -f "$file"
  cut -d ' ' -f 1-3 /proc/loadavg >> "$results/synced.load"
  case $tool in
    tugline) timed synced tugline "$tugline" "$base/large.bin" -q -o "$file" > /dev/null ;;
    no-sync)
      TUGLINE_NO_SYNC=1 timed synced no-sync "$tugline" "$base/large.bin" -q -o "$file" > /dev/null
      ;;
  esac
  same_as "$www/large.bin" "$file" "$mib MiB into ext4, quiet, $tool"
  rm -f "$file"
}

# The quiet download over https, beside curl and the two floors.
large_https() {
  local tool=$1 file="$out/https.$1"
  rm -f "$file"
  case $tool in
    tugline)
      SSL_CERT_FILE="$tls_work/cert.pem" SSL_CERT_DIR=/nonexistent TUGLINE_REPORT_TLS_PATH=1 \
        timed https tugline "$tugline" "$tls_base/large.bin" -q -o "$file" > /dev/null \
        2> "$work/tls_path.txt"
      # The path each run took: ktls when the kernel decrypted, else userspace.
      sed -n 's/^TLS path: //p' "$work/tls_path.txt" >> "$results/https.tls-path"
      ;;
    curl) timed https curl curl -s --cacert "$tls_work/cert.pem" -o "$file" "$tls_base/large.bin" ;;
    read-loop) timed https read-loop "$tls_fetch" read "${tls_floor_args[@]}" "$file" ;;
    ring-loop) timed https ring-loop "$tls_fetch" ring "${tls_floor_args[@]}" "$file" ;;
  esac
  same_as "$www/large.bin" "$file" "$mib MiB over https, quiet, $tool"
  rm -f "$file"
}

# progress_command TOOL FILE: the command line with the default display.
progress_command() {
  case $1 in
    tugline) echo "$tugline $base/large.bin -o $2" ;;
    curl) echo "curl -o $2 $base/large.bin" ;;
    wget) echo "wget -O $2 $base/large.bin" ;;
  esac
}

# The default display, its text (curl and wget: standard error) to a pipe.
large_progress() {
  local tool=$1 file="$out/large.bin"
  rm -f "$file"
  # shellcheck disable=SC2046
  timed progress "$tool" $(progress_command "$tool" "$file") 2>&1 | cat > /dev/null
  same_as "$www/large.bin" "$file" "$mib MiB with progress to a pipe, $tool"
  rm -f "$file"
}

# The same with its text to /dev/null.
large_null() {
  local tool=$1 file="$out/large.bin"
  rm -f "$file"
  # shellcheck disable=SC2046
  timed null "$tool" $(progress_command "$tool" "$file") > /dev/null 2>&1
  same_as "$www/large.bin" "$file" "$mib MiB with progress to /dev/null, $tool"
  rm -f "$file"
}

# The same on a terminal: script(1) runs the command on a pseudo terminal
# and copies what it draws to /dev/null.
large_terminal() {
  local tool=$1 file="$out/large.bin"
  rm -f "$file"
  timed terminal "$tool" script -qfec "$(progress_command "$tool" "$file")" /dev/null > /dev/null
  same_as "$www/large.bin" "$file" "$mib MiB with progress on a terminal, $tool"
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
  # One more on its own, for the program's peak memory (the loop's is bash's).
  case $tool in
    tugline) timed small-one tugline "$tugline" "$base/small.bin" -q -o "$out/small.1" > /dev/null ;;
    curl) timed small-one curl curl -s -o "$out/small.1" "$base/small.bin" ;;
    wget) timed small-one wget wget -q -O "$out/small.1" "$base/small.bin" ;;
  esac
  same_as "$www/small.bin" "$out/small.1" "1 KiB download, $tool"
  rm -f "$out/small.1"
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

# 16 MiB at 2 MiB/s, which takes 8 s when the limit is kept exactly.
limited_rate_case() {
  local tool=$1 file="$out/limited.bin"
  rm -f "$file"
  case $tool in
    tugline)
      timed limited tugline "$tugline" "$base/limited.bin" -q --limit-rate "$limited_rate" \
        -o "$file" > /dev/null
      ;;
    curl) timed limited curl curl -s --limit-rate "$limited_rate" -o "$file" "$base/limited.bin" ;;
  esac
  same_as "$www/limited.bin" "$file" "16 MiB at 2 MiB/s, $tool"
  rm -f "$file"
}

# 256 MiB at 16 MiB/s per connection: in 8 segments (tugline) and over one
# connection (one-connection), which takes 16 s.
rated_segments() {
  local tool=$1 file="$out/rated.bin"
  rm -f "$file"
  case $tool in
    tugline)
      timed rated tugline "$tugline" "$base/rated.bin" --connections 8 -q -o "$file" > /dev/null
      ;;
    one-connection)
      timed rated one-connection "$tugline" "$base/rated.bin" -q -o "$file" > /dev/null
      ;;
  esac
  same_as "$www/rated.bin" "$file" "$rated_mib MiB limited per connection, $tool"
  rm -f "$file"
}

# The large file over https from the nginx with 4 workers: in 4 segments.
https_segments() {
  local tool=$1 file="$out/https4.$1"
  rm -f "$file"
  case $tool in
    tugline)
      SSL_CERT_FILE="$tls_work/cert.pem" SSL_CERT_DIR=/nonexistent \
        timed https4 tugline "$tugline" "$tls4_base/large.bin" --connections 4 -q -o "$file" \
        > /dev/null
      ;;
    curl) timed https4 curl curl -s --cacert "$tls_work/cert.pem" -o "$file" "$tls4_base/large.bin" ;;
  esac
  same_as "$www/large.bin" "$file" "$mib MiB over https in segments, $tool"
  rm -f "$file"
}

per_download_ms() {
  awk -v s="$(median small "$1" "$2")" -v n="$small_count" 'BEGIN { printf "%.2f", s * 1000 / n }'
}

print_small_case() {
  local tool
  echo
  echo "== $small_count downloads of 1 KiB, one process each"
  printf '%-20s %14s %14s %14s\n' "" "wall ms each" "CPU ms each" "peak RSS KiB"
  for tool in tugline curl wget; do
    printf '%-20s %14s %14s %14s\n' "$tool" "$(per_download_ms "$tool" 1)" \
      "$(per_download_ms "$tool" 2)" "$(median small-one "$tool" 3)"
  done
  for tool in curl wget; do
    printf '%-20s %14s %14s %14s\n' "tugline/$tool" \
      "$(ratio "$(median small tugline 1)" "$(median small "$tool" 1)")" \
      "$(ratio "$(median small tugline 2)" "$(median small "$tool" 2)")" \
      "$(ratio "$(median small-one tugline 3)" "$(median small-one "$tool" 3)")"
  done
}

# The largest of tugline's median peaks over the cases, in MiB. Not on a
# terminal, where the peak is that of script(1) when it is the larger.
peak_mib() {
  local case peak=0 value
  for case in quiet progress null small-one resume; do
    value=$(median "$case" tugline 3)
    peak=$(awk -v a="$peak" -v b="$value" 'BEGIN { print (b > a) ? b : a }')
  done
  awk -v k="$peak" 'BEGIN { printf "%.2f", k / 1024 }'
}

# The larger of tugline's median peaks in the segmented cases, in MiB.
segmented_peak_mib() {
  awk -v a="$(median rated tugline 3)" -v b="$(median https4 tugline 3)" \
    'BEGIN { printf "%.2f", ((a > b) ? a : b) / 1024 }'
}

# How far the median wall time of a case is from the expected seconds, as a
# fraction of them.
deviation() {
  awk -v wall="$(median "$1" "$2" 1)" -v expected="$3" \
    'BEGIN { d = (wall - expected) / expected; printf "%.3f", d < 0 ? -d : d }'
}

print_goals() {
  echo
  echo "== Goals (medians; ratios of wall times)"
  goal "$mib MiB with progress to a pipe: tugline/curl" "$(wall_ratio progress curl)" 0.6
  goal "$mib MiB with progress on a terminal: tugline/curl" "$(wall_ratio terminal curl)" 0.8
  goal "$mib MiB with -q: tugline/curl" "$(wall_ratio quiet curl)" 0.6
  goal "$mib MiB with -q: tugline/splice-loop" "$(wall_ratio quiet splice-loop)" 1.1
  goal "1 KiB, one process per download: tugline/curl" "$(wall_ratio small curl)" 0.25
  goal "peak resident memory of tugline, any case (MiB)" "$(peak_mib)" 4
  goal "$mib MiB over https with -q: tugline/curl, wall" "$(wall_ratio https curl)" 0.85
  goal "$mib MiB over https with -q: tugline/curl, CPU" \
    "$(ratio "$(median https tugline 2)" "$(median https curl 2)")" 1.0
  goal "$mib MiB over https with -q: peak memory of tugline (MiB)" \
    "$(awk -v k="$(median https tugline 3)" 'BEGIN { printf "%.2f", k / 1024 }')" 8
  goal "$mib MiB with -q: with --checksum sha256/without, wall" \
    "$(ratio "$(median checksum checksum 1)" "$(median checksum tugline 1)")" 1.15
  goal "16 MiB at 2 MiB/s: tugline's distance from 8 s, as a fraction" \
    "$(deviation limited tugline "$limited_seconds")" 0.05
  goal "$rated_mib MiB at $rated_limit per connection: 8 segments/one connection" \
    "$(wall_ratio rated one-connection)" 0.2
  goal "$mib MiB over https, 4 nginx workers: 4 segments/curl" "$(wall_ratio https4 curl)" 0.6
  goal "$mib MiB over https, 4 segments/curl's one connection, CPU" \
    "$(ratio "$(median https4 tugline 2)" "$(median https4 curl 2)")" 1.3
  goal "peak resident memory of tugline in segments (MiB)" "$(segmented_peak_mib)" 8
  if [ -n "$disk" ]; then
    goal "$mib MiB with -q into ext4: with syncs/without, wall" "$(wall_ratio synced no-sync)" 1.05
  fi
  echo "$goals_met of $goals_total goals met"
}

echo "tugline: $tugline"
echo "curl:    $(curl --version | head -n 1)"
echo "wget:    $(wget --version | head -n 1)"
echo "floor:   $plain_fetch (recv-loop: recv and write; splice-loop: splice through a pipe)"
echo "https floors: $tls_fetch (read-loop: SSL_read and write; ring-loop: the same on two threads)"
echo "$runs runs of each program per case, in turns; $(nproc) CPUs, load average" \
  "$(cut -d ' ' -f 1-3 /proc/loadavg) before the first"
run_case large_quiet tugline curl wget recv-loop splice-loop
run_case large_progress tugline curl wget
run_case large_null tugline curl wget
run_case large_terminal tugline curl wget
run_case small_many tugline curl wget
run_case large_resume tugline curl wget
run_case large_https tugline curl read-loop ring-loop
run_case large_checksum tugline checksum
run_case limited_rate_case tugline curl
run_case rated_segments tugline one-connection
run_case https_segments tugline curl
if [ -n "$disk" ]; then run_case large_synced tugline no-sync; fi

echo
echo "All output files are identical to their sources; load average" \
  "$(cut -d ' ' -f 1-3 /proc/loadavg) after the last run."
print_large_case quiet "$mib MiB, quiet (tugline -q, curl -s, wget -q), output to $out ($out_fs)" \
  curl wget recv-loop splice-loop
print_large_case progress "$mib MiB with the default display, its text to a pipe" curl wget
print_large_case null "$mib MiB with the default display, its text to /dev/null" curl wget
print_large_case terminal "$mib MiB with the default display on a terminal (script; its peak RSS if larger)" \
  curl wget
print_small_case
print_large_case resume "Resumption of the second half of $mib MiB (curl -C -, wget -c)" curl wget
print_large_case https "$mib MiB over https, quiet (tugline -q, curl -s)" curl read-loop ring-loop
echo "TLS path of tugline's runs: $(sort "$results/https.tls-path" | uniq -c | awk '{ printf "%s%s x%d", (NR > 1 ? ", " : ""), $2, $1 }')"
print_large_case checksum "$mib MiB quiet, without and with --checksum sha256 (checksum)" checksum
print_large_case limited "16 MiB at 2 MiB/s (--limit-rate 2M), expected $limited_seconds s" curl
print_large_case rated "$rated_mib MiB at $rated_limit per connection: --connections 8 -q" \
  one-connection
print_large_case https4 "$mib MiB over https, nginx with 4 workers: --connections 4 -q (curl -s)" curl
if [ -n "$disk" ]; then
  print_large_case synced "$mib MiB quiet into $disk (ext4), with and without syncs (no-sync)" no-sync
  echo "Load averages (1, 5, 15 min) before the runs: $(sort -g "$results/synced.load" | head -n 1) lowest," \
    "$(sort -g "$results/synced.load" | tail -n 1) highest"
fi
print_goals
