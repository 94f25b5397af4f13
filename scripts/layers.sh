#!/usr/bin/env bash
# Checks that no source includes a header of a higher layer. Top to bottom:
# driver, http, body, then console and file (file may use console), then
# url, net, digest and text (url knows no socket, text nothing else).
# Tests (x_test.cpp) may use any layer.
set -euo pipefail
cd "$(dirname "$0")/.."
# allowed FOLDER: the folders its sources may include.
allowed() {
  case "$1" in
    driver) echo "driver http body console file url net digest text" ;;
    http) echo "http body console file url net digest text" ;;
    body) echo "body console file url net digest text" ;;
    file) echo "file console url net digest text" ;;
    console) echo "console url net digest text" ;;
    digest) echo "digest net text" ;;
    net) echo "net text" ;;
    url) echo "url text" ;;
    text) echo "text" ;;
  esac
}
found=0
for folder in driver http body console file digest net url text; do
  ok=" $(allowed "$folder") "
  while IFS=: read -r file _ line; do
    used=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$line")
    case "$used" in testing | gtest) continue ;; esac
    if [[ "$ok" != *" $used "* ]]; then
      echo "$file includes a higher layer: $line"
      found=1
    fi
  done < <(grep -Hn '^#include "[a-z_]*/' "$folder"/*.h "$folder"/*.cpp | grep -v '_test\.cpp:' || true)
done
[ "$found" -eq 0 ] && echo "layers: no source includes a higher layer"
exit "$found"
