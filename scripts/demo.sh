#!/usr/bin/env bash
# Builds tugline and shows what it is for: a download that is cut short and
# then resumed, against a private nginx on the loopback interface.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh demo
scripts/build.sh build
tugline="$PWD/build/driver/tugline"
. scripts/nginx.sh

work=$(mktemp -d)
trap 'nginx_stop "$work"; rm -rf "$work"' EXIT
mkdir -p "$work/www" "$work/download"
step() { printf '\n== %s\n' "$*"; }

step "A 16 MiB file of random bytes, served by nginx at 4 MiB/s"
head -c $((16 * 1024 * 1024)) /dev/urandom > "$work/www/sample.bin"
nginx_start "$work" "$work/www" "limit_rate 4m;"
url="http://127.0.0.1:$NGINX_PORT/sample.bin"
echo "$url"

cd "$work/download"
step "Download, cut short after 2 seconds (SIGINT)"
status=0
timeout --preserve-status -s INT 2 "$tugline" -q "$url" || status=$?
echo "exit status $status; sample.bin holds $(stat -c %s sample.bin) of $(stat -c %s "$work/www/sample.bin") bytes"

step "Run again: tugline asks only for the missing bytes (Range) and appends them"
"$tugline" -q "$url"
echo "exit status $?"

step "Compare checksums"
sha256sum "$work/www/sample.bin" sample.bin
if cmp -s "$work/www/sample.bin" sample.bin; then
  echo "identical: the resumed file equals the source"
else
  echo "the files differ" >&2
  exit 1
fi
