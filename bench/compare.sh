#!/usr/bin/env bash
# trawl side by side with GNU grep, ripgrep and ugrep: one hyperfine run per
# search kind over the same deterministic corpus, then a table of times,
# ratios (trawl time / peer time: above 1 means trawl is slower), peak RSS
# and whether the outputs agree. See bench/README.md for what each column
# means and where the programs' outputs differ by design.
#
#   bench/compare.sh [KIND...]      # no KIND: every kind
#
# Environment: CORPUS_MB (size of the main file, default 200), RUNS (timed
# runs per command, default 5), WARMUP (default 1), CORPUS_DIR (keep the
# corpus there and reuse it; default: a temporary directory, removed at the
# end), SUMMARY (where the table is also written; default
# build/release/bench-summary.md), TRAWL (a trawl binary to time in place of
# the release build, e.g. a prototype's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus_mb=${CORPUS_MB:-200}
runs=${RUNS:-5}
warmup=${WARMUP:-1}
summary=${SUMMARY:-$root/build/release/bench-summary.md}

# The peers, installed from the distribution only when missing.
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v rg >/dev/null || missing+=(ripgrep)
command -v ugrep >/dev/null || missing+=(ugrep)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

cmake --preset release >/dev/null
cmake --build --preset release --target trawl trawl_corpus >/dev/null
trawl=${TRAWL:-$root/build/release/src/trawl}
make_corpus=$root/build/release/bench/trawl_corpus

if [ -n "${CORPUS_DIR:-}" ]; then
  work=$CORPUS_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/trawl-bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"

# Deterministic corpora: the same sizes and seeds give the same bytes. A file
# is made again only when its size tag changed.
corpus() {  # FILE KIND MEGABYTES SEED
  local tag="$2 $3 $4"
  if [ ! -s "$1" ] || [ "$(cat "$1.tag" 2>/dev/null)" != "$tag" ]; then
    "$make_corpus" "$2" "$3" "$4" >"$1"
    echo "$tag" >"$1.tag"
  fi
}
quarter=$(( corpus_mb / 4 > 0 ? corpus_mb / 4 : 1 ))
eighth=$(( corpus_mb / 8 > 0 ? corpus_mb / 8 : 1 ))
corpus text.txt text "$corpus_mb" 1
corpus long.txt long "$quarter" 2
corpus crlf.txt crlf "$quarter" 3
parts=()
for i in 1 2 3 4 5 6 7 8; do
  corpus "part$i.txt" text "$eighth" $((10 + i))
  parts+=("part$i.txt")
done
export LC_ALL=C

# One line per kind, fields between semicolons: name; trawl's words; grep's;
# ripgrep's; ugrep's; input files; templates trawl lists; what differs in
# the outputs.
# Words are shell words, quoted as they are to be typed.
kinds=(
  "rare;'quokka';'quokka';'quokka';'quokka';text.txt;1;"
  "common;'the';'the';'the';'the';text.txt;1;"
  "count;-c 'the';-c 'the';-c 'the';-c 'the';text.txt;1;"
  "invert;-v 'the';-v 'the';-v 'the';-v 'the';text.txt;1;"
  "numbers;-n 'the';-n 'the';-n 'the';-n 'the';text.txt;1;line numbers as %03d: against N:"
  "fold;-y 'the';-i 'the';-i 'the';-i 'the';text.txt;1;trawl writes every record upper-cased"
  "class;'[a-z]*ing';'[a-z]*ing';'[a-z]*ing';'[a-z]*ing';text.txt;1;"
  "anchored;'^The';'^The';'^The';'^The';text.txt;1;"
  "dotstar;'th.*ing';'th.*ing';'th.*ing';'th.*ing';text.txt;1;"
  "alt-count;-c 'the|and';-c -E 'the|and';-c 'the|and';-c 'the|and';text.txt;2;trawl counts one per matching alternative"
  "alt;'the|and';-E 'the|and';'the|and';'the|and';text.txt;2;trawl writes a record once per matching alternative"
  "long;'the';'the';'the';'the';long.txt;1;trawl cuts lines into 127-character records"
  "crlf;'the';'the';'the';'the';crlf.txt;1;trawl drops the CR before LF"
  "files;'the';'the';'the';'the';${parts[*]};1;rg and ugrep use several threads"
  "files-j1;'the';'the';-j1 'the';-J1 'the';${parts[*]};1;rg and ugrep on one thread"
)
tools=(trawl grep rg ugrep)

selected=("$@")
wanted() {
  [ ${#selected[@]} -eq 0 ] && return 0
  local k
  for k in "${selected[@]}"; do [ "$k" = "$1" ] && return 0; done
  return 1
}

# Peak resident set, in KB, of one command whose output goes to a pipe (so
# that no program can take the shortcut it takes for /dev/null).
peak_rss() {
  /usr/bin/time -f %M -o rss.out sh -c "exec $1" 2>/dev/null | cat >/dev/null || true
  tail -n 1 rss.out
}

# trawl's output less its listing: everything after its TEMPLATES-th dash line.
strip_listing() {
  awk -v k="$1" -v dashes="$(printf '%050d' 0 | tr 0 -)" 'done >= k { print; next } $0 == dashes { done++ }'
}

rows=()
for line in "${kinds[@]}"; do
  IFS=';' read -r name t_args g_args r_args u_args files templates note <<<"$line"
  wanted "$name" || continue
  cmds=("$trawl $t_args $files" "grep $g_args $files" "rg --no-config $r_args $files"
        "ugrep $u_args $files")
  echo "==== $name"
  hyperfine --style basic --output=pipe -i --warmup "$warmup" --runs "$runs" \
    --export-csv "$name.csv" \
    -n trawl "${cmds[0]}" -n grep "${cmds[1]}" -n rg "${cmds[2]}" -n ugrep "${cmds[3]}" \
    | grep -E '^ *(Time|Benchmark)' || true
  rss=()
  for cmd in "${cmds[@]}"; do rss+=("$(peak_rss "$cmd")"); done
  # Does trawl select what grep selects? Compared byte for byte.
  (sh -c "${cmds[0]}" 2>/dev/null || true) | strip_listing "$templates" | md5sum >trawl.md5
  (sh -c "${cmds[1]}" 2>/dev/null || true) | md5sum >grep.md5
  if cmp -s trawl.md5 grep.md5; then same=same; else same=differs; fi
  times=()
  for tool in "${tools[@]}"; do
    times+=("$(awk -F, -v t="$tool" '$1 == t { printf "%.1f", $2 * 1000 }' "$name.csv")")
  done
  ratios=()
  for i in 1 2 3; do
    ratios+=("$(awk -v a="${times[0]}" -v b="${times[$i]}" 'BEGIN { printf (b > 0 ? "%.2f" : "-"), a / b }')")
  done
  rows+=("| $name | ${times[0]} | ${times[1]} | ${times[2]} | ${times[3]} | ${ratios[0]} | ${ratios[1]} | ${ratios[2]} | ${rss[0]} | ${rss[1]} | ${rss[2]} | ${rss[3]} | $same | $note |")
done

{
  echo "corpus: text.txt ${corpus_mb} MB, long.txt and crlf.txt ${quarter} MB, 8 parts of ${eighth} MB; $runs runs after $warmup warm-up; LC_ALL=C"
  echo "trawl $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'); $(grep --version | sed -n 1p); $(rg --version | sed -n 1p); $(ugrep --version | sed -n 1p | cut -d' ' -f1-2)"
  echo
  echo "| kind | trawl ms | grep ms | rg ms | ugrep ms | trawl/grep | trawl/rg | trawl/ugrep | RSS trawl KB | RSS grep KB | RSS rg KB | RSS ugrep KB | vs grep output | note |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"
  printf '%s\n' "${rows[@]}"
} | tee "$work/summary.md"
mkdir -p "$(dirname "$summary")"
cp "$work/summary.md" "$summary"
echo "table written to $summary"
