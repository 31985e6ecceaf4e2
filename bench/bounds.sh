#!/usr/bin/env bash
# Resource bounds of trawl, measured on a release build (build/bounds):
#   - the worst expressions for the matcher (many closures, long classes, 64
#     templates from a pattern file) against records of 127 "a"s that never
#     match, as time per record beside an ordinary literal search of the
#     same records;
#   - the longest expression an argument can hold (about 128 KiB) and a
#     pattern file of a million records (of which only 64 templates are read);
#   - peak memory for a 1 GiB single-line input and a 1 GiB file of zero bytes,
#     which must stay under 8 MiB.
# It takes a few minutes and some 1.2 GiB of /tmp; CI does not run it (too
# slow, and timings belong here, not in tests). One command:
#
#   bench/bounds.sh            # full sizes
#   bench/bounds.sh --quick    # a tenth of the records, 64 MiB big files
#
# Exit status 1 when a run fails (status 2 or a signal) or a memory bound is
# exceeded; times are reported, never judged.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

scale=1
big_mb=1024
if [ "${1:-}" = "--quick" ]; then
  scale=10
  big_mb=64
elif [ $# -gt 0 ]; then
  echo "usage: bench/bounds.sh [--quick]" >&2
  exit 2
fi
memory_limit_kb=$((8 * 1024))

[ -x /usr/bin/time ] || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time; }

build=$root/build/bounds
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTRAWL_BENCH=OFF \
  -DTRAWL_SANITIZE=OFF -DTRAWL_FUZZ=OFF >/dev/null
cmake --build "$build" --target trawl >/dev/null
trawl=$build/src/trawl

work=$(mktemp -d "${TMPDIR:-/tmp}/trawl-bounds.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

repeat() {  # repeat TEXT COUNT
  local out=""
  for ((i = 0; i < $2; i++)); do out+=$1; done
  printf '%s' "$out"
}
records() {  # records FILE COUNT: COUNT records of 127 "a"s and a line feed
  # yes ends on a closed pipe, which pipefail would count as a failure.
  { yes "$(repeat a 127)" || true; } | head -n "$2" >"$1"
}

failed=0
# run_case RECORDS INPUT ARGS...: one run, its output dropped; sets seconds,
# rss_kb, status and out_lines (the lines written, kept in out.txt when small).
run_case() {
  local input=$2
  shift 2
  local start end
  start=$(date +%s%N)
  status=0
  /usr/bin/time -f '%M' -o rss.txt "$trawl" "$@" <"$input" >out.txt 2>err.txt || status=$?
  end=$(date +%s%N)
  rss_kb=$(tail -n 1 rss.txt)
  seconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
  if [ "$status" -gt 1 ]; then
    echo "bounds: trawl $* ended with status $status" >&2
    tail -n 3 err.txt >&2
    failed=1
  fi
}
dash_lines() { grep -c -x -- '--------------------------------------------------' out.txt || true; }

# --- The matcher's worst cases, time per record.
full=$((1000000 / scale))      # records for searches that are quick per record
tenth=$((full / 10))           # for 64 templates at once
slow=$((100000 / scale))       # for the longest templates
slowest=$((10000 / scale))     # for 64 of the longest templates
records all.txt "$full"
head -n "$tenth" all.txt >tenth.txt
head -n "$slow" all.txt >slow.txt
head -n "$slowest" all.txt >slowest.txt

# Each row names the engine the search picks for its template: the literal
# path for closures followed by letters only, the bit-parallel fast path for
# other templates with closures (one 64-bit word of state up to 63 elements,
# more words past that), the backtracker for templates without closures. The
# literal and fast paths pass over records that lack a letter every match
# needs, so the worst cases end in a class instead, which makes every engine
# read every byte. A record of a pattern file holds 127 characters with its
# line feed: 61 closures and a class, or 62 closures, "." and a letter (64
# elements).
for _ in $(seq 64); do printf '%s[bc]\n' "$(repeat 'a*' 61)"; done >fast64.pat
for _ in $(seq 64); do printf '%s.b\n' "$(repeat 'a*' 62)"; done >slow64.pat

printf '\n%-44s %9s %10s %12s %10s %8s\n' "search (records of 127 \"a\"s)" records seconds "us/record" "x literal" "RSS MiB"
literal_us=""
row() {  # row LABEL RECORDS FILE ARGS...
  local label=$1 count=$2 file=$3
  shift 3
  run_case "$count" "$file" "$@"
  local us
  us=$(awk -v s="$seconds" -v n="$count" 'BEGIN { printf "%.3f", s * 1e6 / n }')
  [ -n "$literal_us" ] || literal_us=$us
  printf '%-44s %9d %10s %12s %10s %8.1f\n' "$label" "$count" "$seconds" "$us" \
    "$(awk -v a="$us" -v b="$literal_us" 'BEGIN { printf "%.0f", (b > 0 ? a / b : 0) }')" \
    "$(awk -v k="$rss_kb" 'BEGIN { print k / 1024 }')"
}
row 'literal "xyz" (ordinary search, no match)' "$full" /dev/null xyz all.txt
row 'literal "a" (every record written)' "$full" /dev/null a all.txt
row '40 x "a*", "b" (literal path, passed over)' "$full" /dev/null "$(repeat 'a*' 40)b" all.txt
row '40 x "a*", "[bc]" (fast path)' "$full" /dev/null "$(repeat 'a*' 40)[bc]" all.txt
row '62 x "[a-y0-9A-Z]*", "[zb]" (fast path)' "$full" /dev/null "$(repeat '[a-y0-9A-Z]*' 62)[zb]" all.txt
row '64 templates of 61 x "a*", "[bc]" (fast path)' "$tenth" /dev/null -f fast64.pat tenth.txt
row '70 x "a*", "[bc]" (fast path, 2 words)' "$slow" /dev/null "$(repeat 'a*' 70)[bc]" slow.txt
row '100 x ".*", "[bc]" (fast path, 2 words)' "$slow" /dev/null "$(repeat '.*' 100)[bc]" slow.txt
row '70 x "[^b-z0-9A-Z]*", "[bc]" (fast path, 2 words)' "$slow" /dev/null "$(repeat '[^b-z0-9A-Z]*' 70)[bc]" slow.txt
row '64 templates of 62 x "a*", ".b" (fast path, 2 words)' "$slowest" /dev/null -f slow64.pat slowest.txt
row '60 x "[a-z]", "[bc]" (backtracker, no closure)' "$slow" /dev/null "$(repeat '[a-z]' 60)[bc]" slow.txt

# --- The longest argument and the longest pattern file.
printf '\n%-66s %10s %8s %10s\n' "expression size" seconds "RSS MiB" templates
limit_row() {  # limit_row LABEL FILE ARGS...
  local label=$1 file=$2
  shift 2
  run_case 0 "$file" "$@"
  printf '%-66s %10s %8.1f %10s\n' "$label" "$seconds" "$(awk -v k="$rss_kb" 'BEGIN { print k / 1024 }')" \
    "$(dash_lines)"
}
# An argument holds at most 128 KiB with its terminating zero on Linux.
long_closures="$(repeat 'a*' 65534)[b]"
long_literal="$(repeat a 131071)"
limit_row "128 KiB argument, 65534 x \"a*\", \"[b]\": listing only" /dev/null "$long_closures" /dev/null
head -n 1 all.txt >one.txt
limit_row "128 KiB argument, 65534 x \"a*\", \"[b]\": 1 record" /dev/null "$long_closures" one.txt
limit_row "128 KiB argument, 131071 x \"a\": $full records" /dev/null "$long_literal" all.txt
{ yes 'a*b|c[0-9]*d' || true; } | head -n 1000000 >million.pat
limit_row "pattern file of 1000000 records (two templates each), 1 record" /dev/null -f million.pat one.txt

# --- Peak memory on huge inputs.
printf '\n%-44s %10s %8s %s\n' "input ($big_mb MiB)" seconds "RSS MiB" "limit 8 MiB"
memory_row() {  # memory_row LABEL FILE ARGS...
  local label=$1 file=$2
  shift 2
  run_case 0 /dev/null "$@" "$file"
  local verdict=ok
  if [ "$rss_kb" -ge "$memory_limit_kb" ]; then
    verdict=OVER
    failed=1
  fi
  printf '%-44s %10s %8.1f %s\n' "$label" "$seconds" "$(awk -v k="$rss_kb" 'BEGIN { print k / 1024 }')" "$verdict"
}
head -c "$((big_mb * 1024 * 1024))" /dev/zero | tr '\0' a >line.txt
memory_row "one line of \"a\"s, literal \"xyz\"" line.txt xyz
memory_row "one line of \"a\"s, 40 x \"a*\", \"[bc]\"" line.txt "$(repeat 'a*' 40)[bc]"
rm -f line.txt
# A sparse file reads as zero bytes without taking the disk space.
truncate -s "$((big_mb * 1024 * 1024))" zeros.bin
memory_row "zero bytes, literal \"xyz\"" zeros.bin xyz
memory_row "zero bytes, -nv \"xyz\" (every record written)" zeros.bin -nv xyz
rm -f zeros.bin

echo
if [ "$failed" -ne 0 ]; then
  echo "bounds: a run failed or a memory bound was exceeded (see above)"
  exit 1
fi
echo "bounds: every run ended normally and within its memory bound"
