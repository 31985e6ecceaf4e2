#!/bin/sh
# Installs the Debian packages a build needs and this machine lacks, and
# nothing it has. What each part needs:
#   build  the program: a compiler, CMake, Ninja, pkg-config, and vectorscan
#          (optional: without it several templates are searched without the
#          multi-literal block engine, the same output more slowly)
#   test   the tests too: GoogleTest, groff for the manual page's lint, and
#          GNU parallel for the README's recipes of shards
#   ci     everything .ci/run does: clang and its sanitizer runtime, Google
#          Benchmark, valgrind, the Debian packaging tools and lintian
#   cross  the builds for other targets: the presets arm64, s390x and i386
#          (see the README's Platforms): Debian's cross compilers, qemu-user,
#          and the targets' own GoogleTest (and vectorscan where Debian
#          builds it) from multiarch, whose architectures it adds to dpkg
#          first; and for the windows preset mingw-w64 with posix threads,
#          Wine to run trawl.exe and its tests, and GoogleTest's sources,
#          which that preset builds for Windows
# Without root (or apt-get) it names what is missing and stops.
#
#   sh tools/deps.sh [build|test|ci|cross]      # default: build
set -eu
build="cmake ninja-build g++ pkg-config libvectorscan-dev"
test="$build libgtest-dev libgmock-dev groff-base parallel"
ci="$test clang libclang-rt-14-dev libbenchmark-dev valgrind dpkg-dev file lintian grep"
# --- cross: the Linux targets. Debian builds vectorscan for arm64 but
# neither s390x nor i386. arm64 and i386 run on multiarch's own runtime
# (arm64's vectorscan needs it anyway); s390x on the one its cross compiler
# brings (qemu-s390x -L /usr/s390x-linux-gnu), since multiarch's libc6 must
# be the very version of the host's, which the mirrors do not always have
# for every architecture. One target never mixes the two: a loader of one
# with the C library of the other hangs in its first thread.
cross_arches="arm64 s390x i386"
cross="$test qemu-user g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu
  libc6:arm64 libstdc++6:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libvectorscan-dev:arm64
  libgtest-dev:s390x libgmock-dev:s390x
  libc6:i386 libstdc++6:i386 libgtest-dev:i386 libgmock-dev:i386"
windows="g++-mingw-w64-x86-64-posix wine wine64 googletest"
cross="$cross $windows"
# --- end of cross
arches=""
case "${1:-build}" in
  build) wanted=$build ;;
  test) wanted=$test ;;
  ci) wanted=$ci ;;
  cross) wanted=$cross; arches=$cross_arches ;;
  *) echo "usage: sh tools/deps.sh [build|test|ci|cross]" >&2; exit 2 ;;
esac
missing=""
for pkg in $wanted; do
  # A package installed for several architectures (the cross builds' own
  # libraries) answers only under its name with the architecture.
  dpkg -s "$pkg" >/dev/null 2>&1 || dpkg -s "$pkg:$(dpkg --print-architecture)" >/dev/null 2>&1 ||
    missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
  echo "missing Debian packages:$missing (install them, e.g. sudo apt-get install$missing)" >&2
  exit 1
fi
for arch in $arches; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
done
apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
