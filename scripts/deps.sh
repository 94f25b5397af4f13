#!/usr/bin/env bash
# Installs, from Debian's packages, what a task needs and the machine lacks.
#   scripts/deps.sh build   compiler, CMake, Ninja
#   scripts/deps.sh test    build + GoogleTest, nginx (integration tests)
#   scripts/deps.sh demo    build + nginx
#   scripts/deps.sh fuzz    test + clang with its sanitizer and fuzzer runtime
#   scripts/deps.sh bench   demo + curl, wget, GNU time, script
#   scripts/deps.sh tidy    build + clang and clang-tidy
# Packages already installed are left alone; apt-get runs only when something
# is missing (as root, or through sudo).
set -euo pipefail

packages_for() {
  case "$1" in
    build) echo "g++ cmake ninja-build" ;;
    test) echo "$(packages_for build) libgtest-dev nginx-light" ;;
    demo) echo "$(packages_for build) nginx-light" ;;
    fuzz) echo "$(packages_for test) clang libclang-rt-14-dev" ;;
    tidy) echo "$(packages_for build) clang clang-tidy" ;;
    bench) echo "$(packages_for demo) curl wget time bsdutils" ;;
    *) echo "unknown task: $1 (build, test, demo, fuzz, bench, tidy)" >&2; exit 2 ;;
  esac
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for package in $(packages_for "${1:-build}"); do
  installed "$package" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
