#!/usr/bin/env bash
# Checks what a user gets from the build in build/: `cmake --install` into a
# temporary prefix puts the program, its manual page and its copyright in
# place, the installed program runs, `man -l` renders the page without a
# warning, and `cpack -G DEB` makes a Debian package that can be given to
# others: the program, the manual page compressed, the copyright and a
# changelog of the program's version, and no error from lintian.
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
[ -f "$prefix/share/doc/tugline/copyright" ] ||
  fail "cmake --install put no copyright in share/doc/tugline/"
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
deb="${debs[0]}"
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/tugline ./usr/share/man/man1/tugline.1.gz \
  ./usr/share/doc/tugline/copyright ./usr/share/doc/tugline/changelog.gz; do
  grep -q " $file\$" <<<"$contents" || fail "$(basename "$deb") does not hold $file"
done
! grep -q " ./usr/share/man/man1/tugline.1\$" <<<"$contents" ||
  fail "$(basename "$deb") holds the manual page uncompressed"
echo "package: $(basename "$deb") holds bin/tugline, man1/tugline.1.gz, copyright, changelog.gz"

unpacked="$tmp/unpacked"
dpkg-deb -x "$deb" "$unpacked"
# gzip -9n: no name (flags 0), no time stamp (0), maximum compression (2).
for file in usr/share/man/man1/tugline.1.gz usr/share/doc/tugline/changelog.gz; do
  header=$(od -An -tu1 -j3 -N6 "$unpacked/$file" | tr -s ' ')
  [ "$header" = " 0 0 0 0 0 2" ] || fail "$file is not compressed by gzip -9n: header$header"
done
# The page in the package is the page installed.
MANWIDTH=80 man -l "$unpacked/usr/share/man/man1/tugline.1.gz" 2>/dev/null >"$tmp/packaged.txt"
cmp -s "$tmp/page.txt" "$tmp/packaged.txt" ||
  fail "the packaged manual page does not render as the installed one"
changelog_version=$(dpkg-parsechangelog -l "$unpacked/usr/share/doc/tugline/changelog.gz" -S Version)
[ "tugline $changelog_version" = "$version" ] ||
  fail "the changelog is for $changelog_version, the program is $version"
grep -q "^License: Expat$" "$unpacked/usr/share/doc/tugline/copyright" ||
  fail "the copyright file names no Expat (MIT) license"
echo "changelog: $changelog_version; copyright: Expat (MIT)"

# lintian's findings, down to its informational tags, stay in the log; an
# error (E:) fails the check. Its standard error only says that it runs as
# root, as it does in CI's containers, and is shown only on failure.
lintian --fail-on error --display-info "$deb" >"$tmp/lintian.log" 2>"$tmp/lintian.err" ||
  fail "lintian finds errors in $(basename "$deb"): $(cat "$tmp/lintian.log" "$tmp/lintian.err")"
echo "lintian: no error"
sed 's/^/  /' "$tmp/lintian.log"
# With TLS the program loads OpenSSL itself, so no library it links names
# libssl3: the package must.
depends=$(dpkg-deb -f "$deb" Depends)
if grep -q "^TUGLINE_TLS:BOOL=ON$" build/CMakeCache.txt; then
  grep -q "libssl3" <<<"$depends" || fail "the package does not depend on libssl3: $depends"
fi
echo "depends: $depends"
if [ "$keep" = --keep ]; then
  cp "$deb" build/
  echo "kept: build/$(basename "$deb")"
fi
