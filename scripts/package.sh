#!/usr/bin/env bash
# Checks what a user gets from the build in build/: `cmake --install` into a
# temporary prefix puts the program and its manual page in place, the
# installed program runs, `man -l` renders the page without a warning, and
# `cpack -G DEB` makes a Debian package that holds both.
#   scripts/package.sh          check, leaving nothing behind
#   scripts/package.sh --keep   check, and keep the .deb in build/
set -euo pipefail
cd "$(dirname "$0")/.."
keep="${1:-}"
case "$keep" in
  "" | --keep) ;;
  *) echo "usage: scripts/package.sh [--keep]" >&2; exit 2 ;;
esac
scripts/deps.sh package
scripts/build.sh build
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "scripts/package.sh: $*" >&2; exit 1; }

prefix="$tmp/prefix"
cmake --install build --prefix "$prefix" >/dev/null
program="$prefix/bin/tugline"
page="$prefix/share/man/man1/tugline.1"
[ -x "$program" ] || fail "cmake --install put no program in bin/"
[ -f "$page" ] || fail "cmake --install put no tugline.1 in share/man/man1/"
version=$("$program" --version) || fail "the installed program failed: $program --version"
echo "installed: $version"

# Any warning, from groff or from man, fails the check.
warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$tmp/page.txt") ||
  fail "man -l cannot render the manual page: $warnings"
[ -z "$warnings" ] || fail "man -l warns about the manual page: $warnings"
grep -q "^NAME" "$tmp/page.txt" || fail "the rendered manual page has no NAME section"

(cd build && cpack -G DEB -B "$tmp/package") >"$tmp/cpack.log" 2>&1 ||
  fail "cpack -G DEB failed: $(cat "$tmp/cpack.log")"
debs=("$tmp"/package/*.deb)
[ -f "${debs[0]}" ] || fail "cpack -G DEB made no package"
contents=$(dpkg-deb -c "${debs[0]}")
for file in ./usr/bin/tugline ./usr/share/man/man1/tugline.1; do
  grep -q " $file\$" <<<"$contents" || fail "$(basename "${debs[0]}") does not hold $file"
done
echo "package: $(basename "${debs[0]}") holds bin/tugline and man1/tugline.1"
# With TLS the program loads OpenSSL itself, so no library it links names
# libssl3: the package must.
depends=$(dpkg-deb -f "${debs[0]}" Depends)
if grep -q "^TUGLINE_TLS:BOOL=ON$" build/CMakeCache.txt; then
  grep -q "libssl3" <<<"$depends" || fail "the package does not depend on libssl3: $depends"
fi
echo "depends: $depends"
if [ "$keep" = --keep ]; then
  cp "${debs[0]}" build/
  echo "kept: build/$(basename "${debs[0]}")"
fi
