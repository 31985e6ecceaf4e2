#!/usr/bin/env bash
# The unit tests and a handful of whole-binary runs of trawl under valgrind
# memcheck, on a plain build (no sanitizers: they and valgrind don't mix) in
# build/valgrind. Fails on any memcheck error and on any definite leak.
#
#   tests/valgrind.sh [GTEST_FILTER]
#
# The default filter leaves out the differential, exhaustive and random
# suites, the sweeps of cuts and read errors on threads and the vector
# kernels' sweep of alignments, which only repeat the other tests' paths
# many times over and take long under valgrind (it runs one thread at a
# time; the kernels' sweep alone took two minutes), and the open-file limit
# cases, whose children
# valgrind does not let lower their limit on open files before they run the
# program; pass '*' to run everything. The table sweeps of the matchers
# and of the engines' candidates take every 4th case (TRAWL_SWEEP_STRIDE,
# unless the environment sets it): each ran near a minute under valgrind,
# and every matcher, engine and vector level stays in them. JOBS sets how many test
# executables run at once (default: the number of cores). BUILD names a
# build tree to use instead of build/valgrind, one without sanitizers (CI
# passes the test preset's, which it has built already).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

filter=${1:-'-*Differential*:*Exhaustive*:*Random*:*CutsFallAnywhere*:*ReadErrorEndsTheFileWhereItFails*:*LowOpenFileLimit*:KernelsTest.*'}
jobs=${JOBS:-$(nproc)}
build=${BUILD:-$root/build/valgrind}
case $build in /*) ;; *) build=$root/$build ;; esac

if ! command -v valgrind >/dev/null; then
  echo "valgrind: installing valgrind"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind >/dev/null
fi

if [ -z "${BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAWL_SANITIZE=OFF -DBUILD_TESTING=ON \
    -DTRAWL_FUZZ=OFF >/dev/null
fi
cmake --build "$build"

work=$(mktemp -d "${TMPDIR:-/tmp}/trawl-valgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
          --track-origins=yes)

# --- Unit tests, several executables at once, each log kept apart.
mapfile -t tests < <(find "$build/tests" -maxdepth 2 -type f -name '*_test' -perm -u+x | sort)
if [ ${#tests[@]} -eq 0 ]; then
  echo "valgrind: no unit test executable found under $build/tests"
  exit 1
fi
export filter work
export TRAWL_SWEEP_STRIDE=${TRAWL_SWEEP_STRIDE:-4}
printf '%s\n' "${tests[@]}" | xargs -P "$jobs" -I{} bash -c '
  name=$(basename "$1")
  status=0
  valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
    --track-origins=yes "$1" --gtest_filter="$filter" --gtest_brief=1 >"$work/$name.log" 2>&1 || status=$?
  case $status in
    0) echo "valgrind: $name ok" ;;
    99) echo "valgrind: $name FAILED: memcheck errors"; touch "$work/failed" ;;
    *) echo "valgrind: $name FAILED: a test failed or the executable died (status $status)"; touch "$work/failed" ;;
  esac' _ {}

# --- Whole-binary runs: every phase of a run, and its ways to end early.
trawl=$build/src/trawl
cd "$work"
printf 'alpha\nbeta\r\ngamma\n\n%0200d\nde\000lta\nab\032ignored\n' 0 >input.txt
printf 'a\nb|c\n^g.*a$\n[0-9]*0\n' >patterns.txt
printf 'ok\n\n' >illegal-patterns.txt
awk 'BEGIN { for (i = 0; i < 70; i++) print "x" i }' >many-patterns.txt

runs=0
binary_run() {  # binary_run NAME STDIN_FILE ARGS...: trawl under memcheck, any status but memcheck's
  local name=$1 input=$2 status=0
  shift 2
  runs=$((runs + 1))
  "${memcheck[@]}" "$trawl" "$@" <"$input" >"$name.out" 2>"$name.log" || status=$?
  if [ "$status" -eq 99 ] || [ "$status" -gt 2 ]; then
    echo "valgrind: trawl run '$name' FAILED (status $status): trawl $*"
    cat "$name.log"
    touch failed
  fi
}
binary_run no-arguments /dev/null
binary_run bad-option /dev/null -x a
binary_run word-only /dev/null -n
binary_run search-stdin input.txt 'a.*a'
binary_run numbered-files /dev/null -n 'l*[a-m]a$|^de' input.txt input.txt
binary_run counts /dev/null -cv a input.txt input.txt missing.txt
binary_run names /dev/null -lhy 'GAMMA' input.txt input.txt
binary_run folded-closures input.txt -y 'a*b*c*d*e*f*g*h*[^x]*0$'
binary_run pattern-file input.txt -f patterns.txt
binary_run many-patterns input.txt -f many-patterns.txt
binary_run illegal-expression input.txt 'a|*b'
binary_run illegal-pattern-file input.txt -f illegal-patterns.txt
binary_run missing-pattern-file input.txt -f missing.txt
binary_run escapes-and-classes input.txt '\t\s[\n-\r][z-a]-|\\'
# Named files on threads, one of them large enough to be cut into ranges.
awk 'BEGIN { for (i = 0; i < 200000; i++) print "line " i (i % 7 ? "" : " ab") }' >large.txt
TRAWL_THREADS=3 binary_run threads /dev/null -n 'a[b-c]' input.txt large.txt missing.txt input.txt

if [ -e failed ]; then
  for log in "$work"/*_test.log; do
    if grep -q '==[0-9]*==\|FAILED\|Failure' "$log"; then
      echo "--- $(basename "$log")"
      tail -n 60 "$log"
    fi
  done
  echo "valgrind: failed (memcheck errors or failing tests, see above)"
  exit 1
fi
echo "valgrind: ${#tests[@]} unit test executables (filter '$filter') and $runs trawl runs: no memcheck error"
