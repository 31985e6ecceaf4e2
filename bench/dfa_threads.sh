#!/usr/bin/env bash
# The DFA engine's caches on threads: a set of 64 templates whose states
# overflow every thread's cache (bench/dfa_set.cpp), over lines of their
# bytes, searched under -fc on 1, 2 and 8 threads (TRAWL_THREADS), every run
# on the same set of cores. A row per thread count: the median wall time,
# user time, and peak resident set (/usr/bin/time -v), with the ratio to
# one thread, which must never be above 1.
#
#   bench/dfa_threads.sh            # 100 MiB of lines, 5 runs each
# Environment: MB (size of the lines, default 100), RUNS (default 5), CORES
# (as taskset -c takes it; default the last 8), TRAWL (a trawl binary in
# place of the release build), WORK (where the set and lines are kept and
# reused; default a temporary directory, removed at the end).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mb=${MB:-100}
runs=${RUNS:-5}
cores=$(nproc)
if [ "$cores" -ge 8 ]; then default_set=$((cores - 8))-$((cores - 1)); else default_set=0-$((cores - 1)); fi
core_set=${CORES:-$default_set}
export LC_ALL=C

if [ -z "${TRAWL:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target trawl >/dev/null
fi
trawl=${TRAWL:-$root/build/release/src/trawl}
tools=$root/build/bench-tools
mkdir -p "$tools"
if [ ! -x "$tools/trawl_dfa_set" ] || [ "$root/bench/dfa_set.cpp" -nt "$tools/trawl_dfa_set" ]; then
  "${CXX:-c++}" -O2 -std=c++20 -Wall -Wextra -o "$tools/trawl_dfa_set" "$root/bench/dfa_set.cpp"
fi

if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/trawl-dfa.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"
"$tools/trawl_dfa_set" templates 64 1 >set.txt
if [ "$(stat -c %s lines.txt 2>/dev/null || echo 0)" -lt $((mb << 20)) ] ||
   [ "$(cat lines.tag 2>/dev/null)" != "$mb" ]; then
  "$tools/trawl_dfa_set" lines "$mb" 1 >lines.txt
  echo "$mb" >lines.tag
fi

echo "64 templates of 14 byte sets over $mb MiB of lines, -fc, on cores $core_set; $runs runs each"
echo "| threads | median s | user s | peak RSS MiB | ÷ one thread |"
echo "|---:|---:|---:|---:|---:|"
one=
for threads in 1 2 8; do
  walls=() users=() peak=0
  for ((i = 0; i < runs; i++)); do
    TRAWL_THREADS=$threads /usr/bin/time -v -o time.out taskset -c "$core_set" "$trawl" -fc set.txt lines.txt \
      >/dev/null 2>&1 || true
    walls+=("$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (k = 1; k <= n; k++) s = s * 60 + p[k]; print s }' time.out)")
    users+=("$(awk -F': ' '/User time/ { print $2 }' time.out)")
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' time.out)
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  wall=$(printf '%s\n' "${walls[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  user=$(printf '%s\n' "${users[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  [ -n "$one" ] || one=$wall
  echo "| $threads | $wall | $user | $(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }') | $(awk -v a="$wall" -v b="$one" 'BEGIN { printf "%.2f", a / b }') |"
done
