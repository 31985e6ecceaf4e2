#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, ASan, UBSan) and runs
# each for a short while, side by side, on a copy of its seed corpus (the
# committed corpus is never written). Fails on any crash, leak, sanitizer
# report, broken invariant or timeout; the crashing input is kept in the work
# directory it names.
#   fuzz/smoke.sh [SECONDS]      seconds per target (default 20, or $FUZZ_SECONDS)
# Longer runs: the same with a larger SECONDS, e.g. fuzz/smoke.sh 1800.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-20}}
targets=(compile_fuzz record_reader_fuzz run_fuzz block_diff_fuzz)

# libFuzzer's runtime comes with compiler-rt, which a bare clang install may
# lack; install it only when a trivial target does not link.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  echo "smoke: libFuzzer runtime missing, installing libclang-rt-14-dev"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libclang-rt-14-dev >/dev/null
fi

cmake --preset fuzz >/dev/null
# The targets alone: the program and its manual page are no part of a run.
cmake --build --preset fuzz --target "${targets[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/trawl-fuzz.XXXXXX")
declare -A pids
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
  # -timeout: an input slower than this is a finding (the matcher is bounded);
  # -rss_limit_mb: so is memory growth past what a small input can justify.
  (cd "$work/$target" && exec "$OLDPWD/build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=30 \
      -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$work/$target/" corpus \
      >"$work/$target/log" 2>&1) &
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then
    runs=$(grep -o '^stat::number_of_executed_units: *[0-9]*' "$work/$target/log" | grep -o '[0-9]*$' || true)
    cov=$(grep -o "DONE *cov: [0-9]* ft: [0-9]*" "$work/$target/log" | tail -1 | tr -s " " || true)
    echo "smoke: $target ok: ${runs:-?} executions in ${seconds}s, ${cov#DONE }"
  else
    failed=1
    echo "smoke: $target FAILED; log and crashing input in $work/$target/"
    tail -n 40 "$work/$target/log"
    ls "$work/$target"/crash-* "$work/$target"/leak-* "$work/$target"/timeout-* "$work/$target"/oom-* 2>/dev/null || true
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "smoke: fuzzing found a problem"
  exit 1
fi
rm -rf "$work"
echo "smoke: all fuzz targets ran clean"
