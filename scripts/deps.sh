#!/usr/bin/env bash
# Installs, from Debian's packages, what a task needs and the machine lacks.
#   scripts/deps.sh build     compiler, CMake, Ninja, OpenSSL headers
#   scripts/deps.sh test      build + GoogleTest, the openssl command (test
#                             certificates), and the servers the integration
#                             tests run: nginx, Apache httpd with mod_ssl,
#                             lighttpd with mod_openssl, Caddy, Squid, Node,
#                             Python 3, PHP's command line (php -S) and Perl's
#                             HTTP::Daemon
#   scripts/deps.sh demo      build + nginx
#   scripts/deps.sh fuzz      test + clang with its sanitizer and fuzzer runtime
#   scripts/deps.sh bench     demo + curl, wget, aria2, GNU time, script, openssl
#   scripts/deps.sh tidy      build + clang and clang-tidy
#   scripts/deps.sh format    clang-format
#   scripts/deps.sh package   build + man, groff, dpkg-shlibdeps, file and
#                             lintian (the man page and the Debian package)
# Each need is tested by the program or file it stands for, so tools that came
# from elsewhere count too; apt-get runs only when something is missing (as
# root, or through sudo).
#
# nginx, lighttpd, Caddy and Squid are only run by the tests, as private
# servers on loopback ports. Installed here, none may become the machine's
# web server on port 80 or its proxy on 3128: services are kept from starting
# during the install, and their services are disabled afterwards
# (apache2-bin has no service of its own).
set -euo pipefail

# needs_for TASK: one "PACKAGE CHECK" pair a line. CHECK is a program name, an
# absolute path that must exist, or dpkg:NAME for a package known by name only.
needs_for() {
  case "$1" in
    build)
      printf '%s\n' "g++ g++" "cmake cmake" "ninja-build ninja" \
        "libssl-dev /usr/include/openssl/ssl.h"
      ;;
    test)
      needs_for build
      printf '%s\n' "libgtest-dev /usr/include/gtest/gtest.h" "nginx-light nginx" \
        "openssl openssl" "apache2-bin apache2" "lighttpd lighttpd" \
        "lighttpd-mod-openssl /usr/lib/lighttpd/mod_openssl.so" "caddy caddy" "squid squid" \
        "nodejs node" "python3 /usr/bin/python3" "php-cli php" \
        "libhttp-daemon-perl /usr/share/perl5/HTTP/Daemon.pm"
      ;;
    demo) needs_for build; echo "nginx-light nginx" ;;
    fuzz)
      needs_for test
      printf '%s\n' "clang clang++" "libclang-rt-14-dev dpkg:libclang-rt-14-dev"
      ;;
    bench) needs_for demo; printf '%s\n' "curl curl" "wget wget" "aria2 aria2c" "time /usr/bin/time" \
        "bsdutils script" "openssl openssl" ;;
    tidy) needs_for build; printf '%s\n' "clang clang++" "clang-tidy run-clang-tidy" ;;
    format) echo "clang-format clang-format" ;;
    package)
      needs_for build
      printf '%s\n' "man-db man" "groff-base groff" "dpkg-dev dpkg-shlibdeps" "file file" \
        "lintian lintian"
      ;;
    *)
      echo "unknown task: $1 (build, test, demo, fuzz, bench, tidy, format, package)" >&2
      exit 2
      ;;
  esac
}

present() {
  case "$1" in
    /*) [ -e "$1" ] ;;
    dpkg:*)
      dpkg-query -W -f='${Status}' "${1#dpkg:}" 2>/dev/null | grep -q "install ok installed"
      ;;
    # A program that can be run: bash's search falls back to a file without
    # execute permission, hence the -x. Programs in /usr/sbin, such as nginx,
    # are not on every user's PATH.
    *)
      local path
      { path=$(command -v "$1") && [ -x "$path" ]; } || [ -x "/usr/sbin/$1" ]
      ;;
  esac
}

needs=$(needs_for "${1:-build}")
missing=()
while read -r package check; do
  present "$check" || missing+=("$package")
done < <(sort -u <<<"$needs")
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi

# A policy-rc.d that answers 101 keeps every service from starting while the
# packages are installed; one that was there before is put back afterwards.
policy=/usr/sbin/policy-rc.d
saved_policy=""
restore_policy() {
  if [ -n "$saved_policy" ]; then
    $sudo mv -f "$saved_policy" "$policy"
  else
    $sudo rm -f "$policy"
  fi
}
if [ -e "$policy" ]; then
  saved_policy=$($sudo mktemp "$policy.saved.XXXXXX")
  $sudo cp -p "$policy" "$saved_policy"
fi
trap restore_policy EXIT
trap 'exit 1' INT TERM HUP
printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
$sudo chmod 755 "$policy"

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# A package enables its service for the next boot: undo that.
for pair in nginx-light:nginx lighttpd:lighttpd caddy:caddy squid:squid; do
  package=${pair%%:*}
  service=${pair#*:}
  [[ " ${missing[*]} " == *" $package "* ]] || continue
  if present systemctl; then
    $sudo systemctl disable "$service" >/dev/null 2>&1 || true
    # Should it have started all the same, stop it.
    [ -d /run/systemd/system ] && { $sudo systemctl stop "$service" >/dev/null 2>&1 || true; }
  fi
  if present update-rc.d; then
    $sudo update-rc.d "$service" disable >/dev/null 2>&1 || true
  fi
  echo "$service installed for the tests; its system service is disabled (not started at boot)"
done
