# Sourced by the benchmarks: a folder in memory for the files, a command
# timed with its CPU time and peak memory, the programs run in turns, the
# medians of the runs, tugline's ratios to the others and the goals met.
# The caller sets work (a scratch folder), results (a folder in it), runs
# (runs of each program per case) and, before choose_ram_folder,
# mib_needed; choose_ram_folder sets ram (and ram_mounted to 1 when it
# mounted a tmpfs there, for the caller to unmount).
# shellcheck shell=bash disable=SC2034,SC2154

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
      { echo "not even $ram has the room; try smaller files" >&2; exit 1; }
  fi
}


# release_folder FOLDER MOUNTED: empties a folder of the run (none when
# FOLDER is empty), unmounts it when MOUNTED is 1 and removes it.
release_folder() {
  [ -n "$1" ] || return 0
  rm -rf "${1:?}"/*
  if [ "$2" = 1 ]; then umount "$1"; fi
  rmdir "$1" 2>/dev/null || true
}

fail() { echo "FAILED: $*" >&2; exit 1; }

# timed CASE TOOL COMMAND...: runs the command once and appends to
# results/CASE.TOOL a line "wall_seconds cpu_seconds peak_rss_kib"; the
# moment it started, in nanoseconds since 1970, is left in work/start.ns.
# Its standard output and error go where the caller sends them; it may run
# in a pipeline, hence the results in files. The command must end with
# exit status TIMED_STATUS (0 when unset).
timed() {
  local case=$1 tool=$2 start end status=0
  shift 2
  start=$(date +%s%N)
  echo "$start" > "$work/start.ns"
  /usr/bin/time -f '%U %S %M' -o "$work/time.txt" timeout 900 "$@" || status=$?
  end=$(date +%s%N)
  [ "$status" -eq "${TIMED_STATUS:-0}" ] || fail "$case: $tool exited with status $status"
  # A command that exits with a status other than 0 has time(1) write a
  # line that says so before its figures.
  tail -n 1 "$work/time.txt" |
    awk -v wall_ns=$((end - start)) '{ printf "%.4f %.2f %d\n", wall_ns / 1e9, $1 + $2, $3 }' \
      >> "$results/$case.$tool"
}

same_as() {
  cmp -s "$1" "$2" || fail "$3: the output $2 differs from the source $1"
}

# order_of_run RUN TOOLS...: the tools, turned by one place per run.
order_of_run() {
  local run=$1
  shift
  local tools=("$@") i=$((run % $#))
  echo "${tools[@]:i}" "${tools[@]:0:i}"
}


# run_case CASE TOOLS...
run_case() {
  local case=$1 run tool
  shift
  printf 'Running %s:' "$case"
  for run in $(seq "$runs"); do
    for tool in $(order_of_run "$run" "$@"); do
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

# print_large_case CASE TITLE TOOLS...: the figures of each tool, then
# tugline's ratios to each of the others.
print_large_case() {
  local case=$1 title=$2 tool
  shift 2
  echo
  echo "== $title"
  printf '%-20s %10s %10s %14s\n' "" "wall s" "CPU s" "peak RSS KiB"
  for tool in tugline "$@"; do
    printf '%-20s %10s %10s %14s\n' "$tool" "$(median "$case" "$tool" 1)" \
      "$(median "$case" "$tool" 2)" "$(median "$case" "$tool" 3)"
  done
  for tool in "$@"; do
    printf '%-20s %10s %10s %14s\n' "tugline/$tool" \
      "$(ratio "$(median "$case" tugline 1)" "$(median "$case" "$tool" 1)")" \
      "$(ratio "$(median "$case" tugline 2)" "$(median "$case" "$tool" 2)")" \
      "$(ratio "$(median "$case" tugline 3)" "$(median "$case" "$tool" 3)")"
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


wall_ratio() { ratio "$(median "$1" tugline 1)" "$(median "$1" "$2" 1)"; }
