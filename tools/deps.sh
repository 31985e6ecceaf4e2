#!/bin/sh
# Installs the Debian packages a build needs and this machine lacks, and
# nothing it has. What each part needs:
#   build  the program: a compiler, CMake, Ninja, pkg-config, and vectorscan
#          (optional: without it several templates are searched without the
#          multi-literal block engine, the same output more slowly)
#   test   the tests too: GoogleTest, and groff for the manual page's lint
#   ci     everything .ci/run does: clang and its sanitizer runtime, Google
#          Benchmark, valgrind, the Debian packaging tools and lintian
#   cross  the builds for other targets: for the windows preset mingw-w64
#          with posix threads, Wine to run trawl.exe and its tests, and
#          GoogleTest's sources, which that preset builds for Windows
# Without root (or apt-get) it names what is missing and stops.
#
#   sh tools/deps.sh [build|test|ci|cross]      # default: build
set -eu
build="cmake ninja-build g++ pkg-config libvectorscan-dev"
test="$build libgtest-dev libgmock-dev groff-base"
ci="$test clang libclang-rt-14-dev libbenchmark-dev valgrind dpkg-dev file lintian grep"
windows="g++-mingw-w64-x86-64-posix wine wine64 googletest"
cross="$build $windows"
case "${1:-build}" in
  build) wanted=$build ;;
  test) wanted=$test ;;
  ci) wanted=$ci ;;
  cross) wanted=$cross ;;
  *) echo "usage: sh tools/deps.sh [build|test|ci|cross]" >&2; exit 2 ;;
esac
missing=""
for pkg in $wanted; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
  echo "missing Debian packages:$missing (install them, e.g. sudo apt-get install$missing)" >&2
  exit 1
fi
apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
