#!/usr/bin/env bash
# Checks the build type a configure ends up with, and the optimisation its
# compile commands then carry: no build type means Release on a
# single-config generator; a build type that is given, Debian's None (whose
# flags come from CXXFLAGS) among them, is kept; a multi-config generator is
# left without one. Configures only, in temporary trees; run by .ci/run.
#   bash tools/check-build-type.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/trawl-build-type.XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=0
fail() {
  echo "build type check: FAILED: $*" >&2
  failed=1
}

# check NAME EXPECTED_TYPE WANTED_FLAG UNWANTED_FLAG [CMAKE ARGUMENTS...]
# Configures with the arguments (CXXFLAGS as this script's environment has
# it), then wants CMAKE_BUILD_TYPE to be EXPECTED_TYPE and every compile
# command to hold WANTED_FLAG and not UNWANTED_FLAG ("" checks nothing).
check() {
  local name=$1 expected=$2 wanted=$3 unwanted=$4
  shift 4
  local dir=$work/$name
  if ! cmake -S "$root" -B "$dir" -DBUILD_TESTING=OFF "$@" >"$work/$name.log" 2>&1; then
    cat "$work/$name.log" >&2
    fail "$name: the configure failed"
    return
  fi
  local type
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  [ "$type" = "$expected" ] || fail "$name: CMAKE_BUILD_TYPE is '$type', not '$expected'"
  echo "build type check: $name: '$type'"
  [ -n "$wanted$unwanted" ] || return 0
  local commands
  commands=$(grep '"command":' "$dir/compile_commands.json" || true)
  [ -n "$commands" ] || { fail "$name: no compile command in compile_commands.json"; return; }
  if [ -n "$wanted" ] && printf '%s\n' "$commands" | grep -v -q -e " $wanted "; then
    fail "$name: a compile command without $wanted"
  fi
  if [ -n "$unwanted" ] && printf '%s\n' "$commands" | grep -q -e " $unwanted "; then
    fail "$name: a compile command with $unwanted"
  fi
}

unset CXXFLAGS
# The plain configure of the README, with the default generator.
check no-type Release -O3 ""
check debug Debug -g -O3 -DCMAKE_BUILD_TYPE=Debug
# As Debian's cmake build configures: None, the flags from the environment.
CXXFLAGS="-g -O2" check none None -O2 -O3 -DCMAKE_BUILD_TYPE=None
# A tree configured before keeps its type when configured again without one.
CXXFLAGS="-g -O2" check none None -O2 -O3
check multi-config "" "" "" -G "Ninja Multi-Config"

[ "$failed" -eq 0 ] || exit 1
echo "build type check: passed"
