#!/usr/bin/env bash
# trawl side by side with GNU grep, ripgrep and ugrep, and with the floor
# under them all (read() and memchr over the same file): one hyperfine run per
# search kind over a corpus of the machine's own text, every program pinned to
# the same core, then a table of medians, ratios, peak memory and whether the
# outputs agree; then trawl's peak memory on the inputs that would make a
# careless search grow (one huge line, zero bytes, a gigabyte of output).
# Then the same on a set of cores, every program with the threads it takes by
# itself: thousands of small files named on one command line, the corpus as
# one big file for every kind (the columns of the one-core table, and trawl on
# one thread beside it), the cliff, and the huge inputs again.
# See bench/README.md for the kinds and the columns.
#
#   bench/compare.sh [KIND...]      # no KIND: every kind, then floor, cliff, boundary, memory,
#                                   # files, cores (with cores-cliff) and cores-memory
#   bench/compare.sh cores:rare,count   # the one-file rows of these kinds only
#   bench/compare.sh levels         # trawl at each vector level (TRAWL_VECTORS)
#                                   # beside the fastest peer, one core
#   bench/compare.sh contended      # trawl and rg on the set of cores, alone and
#                                   # with a busy loop on each of its cores
#
# The kind "cliff" times a set of common literals against the same set with
# a template of no literal added; "boundary" times sets of literals that
# share common bytes against the same set with one literal more.
# Environment: CORPUS_MB (size of the corpus in MiB, default 1024), RUNS
# (timed runs per command, default 5), BUDGET (seconds of timed runs per
# command, default 20: a slower command gets fewer runs), WARMUP (untimed runs
# after the probe run every command has, default 0), CORE (the core every
# program is pinned to; default the last one), CORPUS_DIR (keep the corpus
# there and reuse it; default: a temporary directory, removed at the end),
# SUMMARY (where the tables are also written; default
# build/release/bench-summary.md), TRAWL (a trawl binary to time in place of
# the release build), CORES (the set of cores of the parallel rows, as
# taskset -c takes it; default the last 8), FILES (how many small files,
# default 4096).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus_mb=${CORPUS_MB:-1024}
runs=${RUNS:-5}
warmup=${WARMUP:-0}
budget=${BUDGET:-20}
cores=$(nproc)
core=${CORE:-$((cores - 1))}
summary=${SUMMARY:-$root/build/release/bench-summary.md}
export LC_ALL=C

# The peers, installed from the distribution only when missing.
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v rg >/dev/null || missing+=(ripgrep)
command -v ugrep >/dev/null || missing+=(ugrep)
command -v taskset >/dev/null || missing+=(util-linux)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

if [ -z "${TRAWL:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target trawl >/dev/null
fi
trawl=${TRAWL:-$root/build/release/src/trawl}
# The corpus builder, the floor and the probe are plain programs, built here
# so that they need nothing the benchmark library's build needs.
tools=$root/build/bench-tools
mkdir -p "$tools"
for tool in text_corpus floor probe; do
  if [ ! -x "$tools/trawl_$tool" ] || [ "$root/bench/$tool.cpp" -nt "$tools/trawl_$tool" ]; then
    "${CXX:-c++}" -O2 -std=c++20 -Wall -Wextra -pthread -o "$tools/trawl_$tool" "$root/bench/$tool.cpp"
  fi
done

if [ -n "${CORPUS_DIR:-}" ]; then
  work=$CORPUS_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/trawl-bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"

# The rare literal: a word the material never holds, put into 100 lines per GiB.
rare=quokka

# The corpus: the English manual pages, the text files of /usr/share/doc and
# the headers of /usr/include, in a fixed order, cleaned to printable ASCII
# and cut into lines of at most 126 characters, with generated log lines in
# between. Made again only when its tag changed.
material() {
  find /usr/share/man/man* -type f -name '*.gz' -print0 | sort -z | xargs -0 zcat -f
  find /usr/share/doc -type f ! -name '*.gz' -print0 | sort -z | xargs -0 grep -lIZ '' | xargs -0 cat
  find /usr/share/doc -type f -name '*.gz' ! -regex '.*\.\(pdf\|ps\|tar\|mdb\|gif\|png\|jpg\)\.gz' -print0 |
    sort -z | xargs -0 zcat -f
  find /usr/include -type f -print0 | sort -z | xargs -0 grep -lIZ '' | xargs -0 cat
}
tag="text-corpus 1 $corpus_mb $rare $(sha1sum "$root/bench/text_corpus.cpp" | cut -c1-12)"
if [ ! -s corpus.txt ] || [ "$(cat corpus.txt.tag 2>/dev/null)" != "$tag" ]; then
  echo "building the corpus ($corpus_mb MiB) in $work"
  material 2>/dev/null | "$tools/trawl_text_corpus" clean >material.txt
  if grep -q "$rare" material.txt; then
    echo "the material already holds '$rare': pick another rare literal" >&2
    exit 1
  fi
  "$tools/trawl_text_corpus" build "$corpus_mb" material.txt "$rare" >corpus.txt
  rm -f material.txt
  echo "$tag" >corpus.txt.tag
fi
corpus_lines=$(wc -l <corpus.txt)

# 64 words of the material, each on about one line in 2,500 to 13,000; and 64
# templates made of them in the language trawl and the peers share: the word,
# anchored at either end, a '.', a class for its first letter, a closure of a
# class, a negated class inside it, and '.*' inside it.
words=(addons alter anyone audit binaries building clean compiling contrib decrypt desired dispatch
       earlier expand filenames fortran generation guess higher identity includes inspect literal major
       mostly notify ordering packets perform pointers previously promote really regexp requested runner
       seems signing split streams syscalls things translate verbatim workaround years arbitrary bound
       canonical concurrent counts depend domains exact failing friend interval logical marked minutes
       native opaque pipeline problems)
printf '%s\n' "${words[@]}" >words.txt
awk '{
  w = $0; n = length(w)
  if (NR % 8 == 1) print w
  else if (NR % 8 == 2) print "^" w
  else if (NR % 8 == 3) print w "$"
  else if (NR % 8 == 4) print substr(w, 1, 1) "." substr(w, 3)
  else if (NR % 8 == 5) print "[" toupper(substr(w, 1, 1)) substr(w, 1, 1) "]" substr(w, 2)
  else if (NR % 8 == 6) print substr(w, 1, 2) "[a-z]*" substr(w, n - 1)
  else if (NR % 8 == 7) print substr(w, 1, 1) "[^ ]" substr(w, 3)
  else print substr(w, 1, 3) ".*" substr(w, n - 2)
}' words.txt >templates.txt

# English text alone, for the dense kind: the first 13 MiB of the manual
# pages, cleaned as the corpus is; and 64 templates of the commonest words of
# English, with classes and closures, which match nearly every line of it.
english_tag="english 1 $(sha1sum "$root/bench/text_corpus.cpp" | cut -c1-12)"
if [ ! -s english.txt ] || [ "$(cat english.txt.tag 2>/dev/null)" != "$english_tag" ]; then
  find /usr/share/man/man* -type f -name '*.gz' -print0 | sort -z | xargs -0 zcat -f 2>/dev/null |
    "$tools/trawl_text_corpus" clean | head -c $((13 << 20)) | sed '$d' >english.txt || true
  echo "$english_tag" >english.txt.tag
fi
cp "$root/bench/dense_templates.txt" dense.txt

# A huge single line, and as many zero bytes (a sparse file: no disk needed).
big_inputs() {
  local bytes=$((corpus_mb << 20))
  if [ "$(stat -c %s oneline.txt 2>/dev/null || echo 0)" != "$bytes" ]; then
    { tr -d '\n' <corpus.txt; tr -d '\n' <corpus.txt; } | head -c "$bytes" >oneline.txt || true
  fi
  rm -f zeros.bin
  truncate -s "$bytes" zeros.bin
}

# One line per kind, fields between semicolons: name; trawl's words; grep's;
# ripgrep's; ugrep's; templates trawl lists; a filter for grep's output and
# one for trawl's (its listing taken off) before they are compared; what
# differs in the outputs. Words are shell words, quoted as they are to be
# typed; every kind searches corpus.txt.
kinds=(
  "rare;'$rare';'$rare';'$rare';'$rare';1;cat;cat;"
  "common;'at';'at';'at';'at';1;cat;cat;"
  "medium;'function';'function';'function';'function';1;cat;cat;"
  "count;-c 'at';-c 'at';-c 'at';-c 'at';1;cat;cat;"
  "prefix;'^#define';'^#define';'^#define';'^#define';1;cat;cat;"
  "closure-literal;'[0-9][0-9]*ms';'[0-9][0-9]*ms';'[0-9][0-9]*ms';'[0-9][0-9]*ms';1;cat;cat;"
  "classes;'[a-z][0-9][a-z]';'[a-z][0-9][a-z]';'[a-z][0-9][a-z]';'[a-z][0-9][a-z]';1;cat;cat;"
  "alternatives;'WARN|Copyright|#include';-E 'WARN|Copyright|#include';'WARN|Copyright|#include';'WARN|Copyright|#include';3;uniq;uniq;a line with two of them is written twice"
  "invert-count;-vc 'e';-vc 'e';-vc 'e';-vc 'e';1;awk -v n=$corpus_lines '{ print n - \$1 }';cat;trawl counts the matches under -v, not the records it selects"
  "numbers;-n 'at';-n 'at';-n 'at';-n 'at';1;awk -F: -v OFS=: '{ \$1 = sprintf(\"%03d\", \$1) } 1';cat;trawl writes 001: for 1:"
  "fold;-y 'Error';-i 'Error';-i 'Error';-i 'Error';1;tr a-z A-Z;cat;trawl writes the records upper-cased"
  "dotstar;'.*error';'.*error';'.*error';'.*error';1;cat;cat;"
  "every;-c '.';-c '.';-c '.';-c '.';1;cat;cat;"
  "words;-f words.txt;-f words.txt;-f words.txt;-f words.txt;64;uniq;uniq;a line is written once per word it holds"
  "templates;-f templates.txt;-f templates.txt;-f templates.txt;-f templates.txt;64;uniq;uniq;a line is written once per template it matches"
  "dense;-f dense.txt;-f dense.txt;-f dense.txt;-f dense.txt;64;uniq;uniq;english.txt, not the corpus; a line is written once per template it matches"
)
# The kinds that search another file than the corpus.
declare -A inputs=([dense]=english.txt)

selected=("$@")
wanted() {
  [ ${#selected[@]} -eq 0 ] && return 0
  local k
  for k in "${selected[@]}"; do [ "$k" = "$1" ] && return 0; done
  return 1
}

pin="taskset -c $core"

# trawl's output less its listing: everything after its TEMPLATES-th dash line.
strip_listing() {
  awk -v k="$1" -v dashes="$(printf '%050d' 0 | tr 0 -)" 'done >= k { print; next } $0 == dashes { done++ }'
}
export -f strip_listing

# The median of a command in a hyperfine CSV, in milliseconds.
median_ms() {  # CSV NAME
  awk -F, -v t="$2" '$1 == t { printf "%.1f", $4 * 1000 }' "$1"
}

# One probe run of a command, which also warms the page cache and the binary:
# its elapsed seconds and peak resident set (KiB) go to probe.out, its output,
# through a pipe (so that no program can take the shortcut it takes for
# /dev/null), to FILTER.
probe() {  # COMMAND FILTER
  /usr/bin/time -f '%e %M' -o probe.out sh -c "exec $1" 2>/dev/null | bash -c "$2" || true
  tail -n 1 probe.out
}

# Times one command: WARMUP extra runs, then RUNS timed ones, fewer when they
# would take more than BUDGET seconds; when even one would, the probe run is
# the measurement (its median marked with *). Writes the median in ms.
timed() {  # NAME COMMAND PROBE_SECONDS
  local n
  rm -f "$1.csv"
  n=$(awk -v s="$3" -v r="$runs" -v b="$budget" 'BEGIN { n = (s > 0) ? int(b / s) : r; print (n > r) ? r : n }')
  if [ "$n" -lt 1 ]; then
    awk -v s="$3" 'BEGIN { printf "%.1f*", s * 1000 }'
    return
  fi
  [ "$n" -ge 2 ] || n=2
  hyperfine --style basic --output=pipe -i --warmup "$warmup" --runs "$n" --export-csv "$1.csv" -n "$1" "$2" \
    | grep -E '^ *Time' | sed "s/^/  $1 /" >&2 || true
  awk -F, -v t="$1" '$1 == t { printf "%.1f", $4 * 1000 }' "$1.csv"
}

# A command's mean user and system time in a hyperfine CSV, as "user / sys" ms.
cpu_ms() {  # CSV NAME
  [ -s "$1" ] || { printf -- "-"; return; }
  awk -F, -v t="$2" '$1 == t { printf "%.1f / %.1f", $5 * 1000, $6 * 1000 }' "$1"
}

ratio() { awk -v a="${1%\*}" -v b="${2%\*}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

rows=()
for line in "${kinds[@]}"; do
  IFS=';' read -r name t_args g_args r_args u_args templates g_filter t_filter note <<<"$line"
  wanted "$name" || continue
  echo "==== $name"
  names=(trawl grep rg ugrep floor mapfloor)
  input=${inputs[$name]:-corpus.txt}
  cmds=("$pin $trawl $t_args $input" "$pin grep $g_args $input" "$pin rg --no-config $r_args $input"
        "$pin ugrep $u_args $input" "$pin $tools/trawl_floor $input" "$pin $tools/trawl_floor -m $input")
  # Does trawl select what grep selects? Compared byte for byte, after the
  # kind's filters (which undo the differences by design).
  filters=("strip_listing $templates | $t_filter | md5sum >trawl.md5" "$g_filter | md5sum >grep.md5" "cat >/dev/null"
           "cat >/dev/null" "cat >/dev/null" "cat >/dev/null")
  times=() rss=()
  for i in 0 1 2 3 4 5; do
    read -r secs kb < <(probe "${cmds[$i]}" "${filters[$i]}")
    rss+=("$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')")
    times+=("$(timed "${name}_${names[$i]}" "${cmds[$i]}" "$secs")")
    echo "  ${names[$i]}: ${times[$i]} ms, ${rss[$i]} MiB"
  done
  if cmp -s trawl.md5 grep.md5; then same=same; else same=differs; fi
  fastest=1
  for i in 2 3; do
    if awk -v a="${times[$i]%\*}" -v b="${times[$fastest]%\*}" 'BEGIN { exit !(a < b) }'; then fastest=$i; fi
  done
  cpu_trawl=$(cpu_ms "${name}_trawl.csv" "${name}_trawl")
  cpu_peer=$(cpu_ms "${name}_${names[$fastest]}.csv" "${name}_${names[$fastest]}")
  rows+=("| $name | ${times[0]} | ${times[1]} | ${times[2]} | ${times[3]} | ${times[4]} | ${times[5]} | **$(ratio "${times[0]}" "${times[$fastest]}")** | ${names[$fastest]} | $cpu_trawl | $cpu_peer | $(ratio "${times[0]}" "${times[4]}") | $(ratio "${times[0]}" "${times[5]}") | ${rss[0]} | ${rss[1]} | ${rss[2]} | ${rss[3]} | $same | $note |")
done

# The vector levels: trawl with its kernels forced to each level this
# machine's architecture has (TRAWL_VECTORS; a level the processor lacks
# runs the best instead), one core, beside the fastest peer, so that what
# each level costs is known. Not in the default run: "levels" asks for it.
level_kinds=(
  "rare;'$rare'"
  "led;'Quokka'"
  "every-count;-c '.'"
  "prefix-count;-c '^#define'"
  "dotstar-count;-c '.*error'"
  "count-the;-c 'the'"
  "numbers;-n 'Copyright'"
  "closure-literal;'[0-9][0-9]*ms'"
  "classes;'[a-z][0-9][a-z]'"
)
case "$(uname -m)" in
  x86_64 | i?86) levels=(scalar sse2 avx2 avx512) ;;
  aarch64) levels=(scalar neon) ;;
  *) levels=(scalar) ;;
esac
level_rows=()
if [ ${#selected[@]} -gt 0 ] && wanted levels; then
  for line in "${level_kinds[@]}"; do
    IFS=';' read -r name words <<<"$line"
    echo "==== levels: $name"
    names=() cmds=()
    for level in "${levels[@]}"; do
      names+=("$level") cmds+=("env TRAWL_VECTORS=$level $pin $trawl $words corpus.txt")
    done
    names+=(grep rg ugrep)
    cmds+=("$pin grep $words corpus.txt" "$pin rg --no-config $words corpus.txt" "$pin ugrep $words corpus.txt")
    times=()
    for i in "${!cmds[@]}"; do
      read -r secs _ < <(probe "${cmds[$i]}" "cat >/dev/null")
      times+=("$(timed "levels_${name}_${names[$i]}" "${cmds[$i]}" "$secs")")
      echo "  ${names[$i]}: ${times[$i]} ms"
    done
    peers=${#levels[@]}
    fastest=$peers
    for i in $((peers + 1)) $((peers + 2)); do
      if awk -v a="${times[$i]%\*}" -v b="${times[$fastest]%\*}" 'BEGIN { exit !(a < b) }'; then fastest=$i; fi
    done
    row="| \`${words//|/\\|}\` |"
    for ((i = 0; i < peers; i++)); do row+=" ${times[$i]} | $(ratio "${times[$i]}" "${times[$fastest]}") |"; done
    row+=" ${names[$fastest]} ${times[$fastest]} | $(ratio "${times[0]}" "${times[$((peers - 1))]}") |"
    level_rows+=("$row")
  done
fi

# The set of cores of the parallel rows (and of the parallel floors).
if [ "$cores" -ge 8 ]; then default_set=$((cores - 8))-$((cores - 1)); else default_set=0-$((cores - 1)); fi
core_set=${CORES:-$default_set}
set_size=$(taskset -c "$core_set" nproc)
pins="taskset -c $core_set"

floor_rows=()
if wanted floor; then
  echo "==== floor"
  hyperfine --style basic --output=pipe --warmup "$warmup" --runs "$runs" --export-csv floor.csv \
    -n memchr "$pin $tools/trawl_floor corpus.txt" -n lines "$pin $tools/trawl_floor -l corpus.txt" \
    -n map "$pin $tools/trawl_floor -m corpus.txt" \
    -n read8 "$pins $tools/trawl_floor -t $set_size corpus.txt" -n map8 "$pins $tools/trawl_floor -m -t $set_size corpus.txt" \
    | grep -E '^ *(Time|Benchmark)' || true
  floor_rows+=("| read + memchr for a byte that never occurs | $(median_ms floor.csv memchr) |"
               "| read + memchr stopping at every line feed | $(median_ms floor.csv lines) |"
               "| the file mapped + memchr for that byte | $(median_ms floor.csv map) |"
               "| $set_size threads, each reading its range + memchr | $(median_ms floor.csv read8) |"
               "| $set_size threads, each mapping its range + memchr | $(median_ms floor.csv map8) |")
fi

# The cliff: a set of templates whose literals are on nearly every line,
# against the same set with a template of no literal added, which can only
# add work (the added template matches every line, so it adds its counts).
# Adding a template must never make a search faster: the set alone is held
# to at most the time of the set with the template added. Over short lines of
# words (the corpus cut at its blanks), where the literals are densest.
# One cliff row per set into the array named first, TRAWL being the command
# before trawl's words (pinned to one core, or to the set of cores).
cliff_table() {  # ARRAY TAG TRAWL
  local -n into=$1
  if [ ! -s words.lines ] || [ words.lines -ot corpus.txt ]; then
    tr -s ' \t' '\n\n' <corpus.txt | head -c $((corpus_mb << 18)) >words.lines || true
  fi
  local set plus tag_name a b r met
  for set in "' |e'" "'e|t'" "'e'" "'at|the|in'"; do
    plus="${set%\'}|x*'"
    tag_name="$2_$(echo "$set" | tr -c 'a-z' _)"
    hyperfine --style basic --output=pipe --warmup 1 --runs "$runs" --export-csv "$tag_name.csv" \
      -n set "$3 -c $set words.lines" -n plus "$3 -c $plus words.lines" \
      | grep -E '^ *(Time|Benchmark)' || true
    a=$(median_ms "$tag_name.csv" set)
    b=$(median_ms "$tag_name.csv" plus)
    r=$(ratio "$a" "$b")
    met=$(awk -v r="$r" 'BEGIN { print (r != "-" && r <= 1.05) ? "yes" : "no" }')
    # A bar inside a table cell is written \| in markdown.
    into+=("| \`-c ${set//|/\\|}\` | $a | \`-c ${plus//|/\\|}\` | $b | **$r** | $met |")
  done
}
cliff_rows=()
if wanted cliff; then
  echo "==== cliff"
  cliff_table cliff_rows cliff "$pin $trawl"
fi

# The boundary of our own multi-literal scan (eight literals; vectorscan or
# the automaton past it): sets whose literals share common bytes, each
# against the same set with one literal more, which can only add work.
# Adding a template must never make a search faster: the set is held to
# at most the time of the set with one more. Lines of a, where every byte
# but the literals' last is the text's; lines of six words, where literals
# share a word before or after their rare letter; the headers of
# /usr/include, for keywords indented by four blanks, from a pattern file.
boundary_row() {  # SET PLUS FILE
  local tag_name a b r met
  tag_name="boundary_$(echo "$1" | md5sum | cut -c1-8)"
  # Most of these sets match nothing: trawl's status is then 1.
  hyperfine --style basic --output=pipe --warmup 1 --runs "$runs" --ignore-failure --export-csv "$tag_name.csv" \
    -n set "$pin $trawl $1 $3" -n plus "$pin $trawl $2 $3" | grep -E '^ *(Time|Benchmark)' || true
  a=$(median_ms "$tag_name.csv" set)
  b=$(median_ms "$tag_name.csv" plus)
  r=$(ratio "$a" "$b")
  met=$(awk -v r="$r" 'BEGIN { print (r != "-" && r <= 1.05) ? "yes" : "no" }')
  boundary_rows+=("| $3 | \`${1//|/\\|}\` | $a | \`${2//|/\\|}\` | $b | **$r** | $met |")
}
boundary_rows=()
if wanted boundary; then
  echo "==== boundary"
  [ -s a.lines ] || awk 'BEGIN { l = sprintf("%100s", ""); gsub(/ /, "a", l); for (i = 0; i < 200000; i++) print l }' >a.lines
  [ -s alpha.lines ] || awk 'BEGIN {
    n = split("alpha beta gamma delta foo quux", w, " "); s = 1
    for (i = 0; i < 1500000; i++) {
      line = ""
      for (j = 0; j < 3; j++) { s = (s * 69069 + 1) % 4294967296; line = line (j ? " " : "") w[int(s / 65536) % n + 1] }
      print line
    }
  }' >alpha.lines
  [ -s headers.txt ] || find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat >headers.txt 2>/dev/null || true
  printf '    if (\n    for (\n    return \n    while (\n    switch (\n    case \n    break;\n    else\n' >keywords8.txt
  { cat keywords8.txt; printf '    do\n'; } >keywords9.txt
  a8=$(printf 'aaaaaaaa%s|' b c d e f g h i)
  alpha8=$(printf 'alpha%s|' X Y Z W V U T S)
  xalpha8=$(printf '%salpha|' X Y Z W V U T S)
  boundary_row "-c 'aaaaaaaab'" "-c 'aaaaaaaab|aaaaaaaac'" a.lines
  boundary_row "-c '${a8%|}'" "-c '${a8}aaaaaaaaj'" a.lines
  boundary_row "-c '${alpha8%|}'" "-c '${alpha8}alphaR'" alpha.lines
  boundary_row "-c '${xalpha8%|}'" "-c '${xalpha8}Ralpha'" alpha.lines
  boundary_row "-cf keywords8.txt" "-cf keywords9.txt" headers.txt
fi

memory_rows=()
if wanted memory; then
  echo "==== memory"
  big_inputs
  # One run each: elapsed seconds and peak resident set; output to a pipe.
  mem_row() {  # LABEL COMMAND
    /usr/bin/time -f '%e %M' -o mem.out sh -c "exec $pin $2" 2>/dev/null | wc -c >bytes.out || true
    read -r secs kb < <(tail -n 1 mem.out)
    memory_rows+=("| $1 | $(awk -v s="$secs" 'BEGIN { printf "%.2f", s }') | $(awk -v b="$(cat bytes.out)" 'BEGIN { printf "%.0f", b / 1048576 }') | $(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }') |")
  }
  mem_row "$corpus_mb MiB, a single line (no line feed): \`$rare\`" "$trawl $rare oneline.txt"
  mem_row "$corpus_mb MiB of zero bytes: \`$rare\`" "$trawl $rare zeros.bin"
  mem_row "$corpus_mb MiB corpus, \`-v $rare\`: writes every line" "$trawl -v $rare corpus.txt"
  rm -f zeros.bin
fi

# The parallel rows: every program on a set of cores with the threads it takes
# by itself (GNU grep has one; rg and ugrep search many files at once; trawl
# takes one per core of its mask, at most 8, unless TRAWL_THREADS says), next
# to trawl held to one thread on the same cores.
trawl_n="env -u TRAWL_THREADS $pins $trawl"
trawl_1="env TRAWL_THREADS=1 $pins $trawl"
files_n=${FILES:-4096}

# The one-file rows: "cores" takes every kind, "cores:a,b" the kinds named.
cores_wanted() {
  [ ${#selected[@]} -eq 0 ] && return 0
  local k
  for k in "${selected[@]}"; do
    [ "$k" = cores ] && return 0
    if [[ $k == cores:* && ",${k#cores:}," == *",$1,"* ]]; then return 0; fi
  done
  return 1
}

# As probe, through trawl_probe: elapsed seconds, peak resident set (KiB) and
# the most threads seen at once.
probe_par() {  # COMMAND FILTER
  rm -f par_probe.out
  "$tools/trawl_probe" par_probe.out sh -c "exec $1" 2>/dev/null | bash -c "$2" || true
  if [ -s par_probe.out ]; then tail -n 1 par_probe.out; else echo "0 0 0"; fi
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# trawl's peak memory goal under threads: 8 MiB and 2 MiB per thread seen.
rss_goal() { awk -v t="$1" 'BEGIN { printf "%.0f", 8 + 2 * t }'; }

# The outcome of an output check of trawl-1 and trawl against grep.
both_same() {  # TRAWL1_MD5 TRAWL_MD5 GREP_MD5
  local one=same many=same
  cmp -s "$1" "$3" || one=differs
  cmp -s "$2" "$3" || many=differs
  if [ $one = same ] && [ $many = same ]; then echo same
  elif [ $one = same ]; then echo "differs with threads"
  elif [ $many = same ]; then echo "differs on one thread"
  else echo differs; fi
}

# The small files: FILES files of whole lines of the corpus, each as near to
# 32 KiB as its lines allow, cut from the corpus's start (going round again
# when the corpus is smaller). Cut again only when their tag changed.
small_files() {
  local want="$tag small $files_n 32768"
  if [ ! -d small ] || [ "$(cat small.tag 2>/dev/null)" != "$want" ]; then
    echo "cutting $files_n files of 32 KiB from the corpus into $work/small"
    rm -rf small small.tag
    mkdir small
    { while cat corpus.txt; do :; done; } 2>/dev/null | awk -v n="$files_n" -v size=32768 '
      BEGIN { f = sprintf("small/%05d.txt", 0) }
      {
        l = length($0) + 1
        if (used + l > size) { close(f); if (++i == n) exit; f = sprintf("small/%05d.txt", i); used = 0 }
        print > f; used += l
      }' || true
    echo "$want" >small.tag
  fi
  # Every program gets every name in one process: the shell that runs the
  # command expands the pattern, so the names must fit into one exec.
  local names_bytes
  names_bytes=$(( $(printf '%s\0' small/*.txt | wc -c) + 8 * files_n + $(env | wc -c) + 4096 ))
  if [ "$names_bytes" -gt "$(getconf ARG_MAX)" ]; then
    echo "the names of $files_n files take $names_bytes bytes of arguments, more than $(getconf ARG_MAX): lower FILES" >&2
    exit 1
  fi
}

# One line per search of the small files, fields between semicolons: name;
# the words every program takes; a filter that turns trawl's output (its
# listing taken off) into grep's; a filter that makes the peers' outputs
# comparable whatever order they search the files in; a note.
file_kinds=(
  "rare;'$rare';cat;sort;"
  "common;'at';cat;sort;"
  "count;-c 'at';sed 's/ *: \\([0-9]*\\)\$/:\\1/';grep -v ':0\$' | sort;trawl writes the name in 12 columns and ': ' before a count, rg leaves out files without a match"
)

# Probes and times the commands of a parallel row (names, cmds and
# filters), filling times, rss and threads; TAG names their CSV files.
run_row() {  # TAG
  times=() rss=() threads=()
  local i secs kb seen
  for i in "${!cmds[@]}"; do
    read -r secs kb seen < <(probe_par "${cmds[$i]}" "${filters[$i]}")
    rss+=("$(mib "$kb")")
    threads+=("$seen")
    times+=("$(timed "$1_${names[$i]}" "${cmds[$i]}" "$secs")")
    echo "  ${names[$i]}: ${times[$i]} ms, ${rss[$i]} MiB, $seen threads"
  done
}

files_rows=()
files_bytes=0
if wanted files; then
  echo "==== files"
  small_files
  files_bytes=$(cat small/*.txt | wc -c)
  list='small/*.txt'
  for line in "${file_kinds[@]}"; do
    IFS=';' read -r name args t_filter p_filter note <<<"$line"
    echo "==== files $name"
    names=(trawl-1 trawl grep rg ugrep)
    cmds=("$trawl_1 $args $list" "$trawl_n $args $list" "$pins grep $args $list"
          "$pins rg --no-config $args $list" "$pins ugrep $args $list")
    rm -f files_*.md5 files_grep.out
    filters=("strip_listing 1 | $t_filter | md5sum >files_trawl1.md5" "strip_listing 1 | $t_filter | md5sum >files_trawl.md5"
             "cat >files_grep.out" "$p_filter | md5sum >files_rg.md5" "$p_filter | md5sum >files_ugrep.md5")
    run_row "files-$name"
    md5sum <files_grep.out >files_grep.md5
    bash -c "$p_filter" <files_grep.out | md5sum >files_grep_sorted.md5
    same=$(both_same files_trawl1.md5 files_trawl.md5 files_grep.md5)
    peers=
    for p in rg ugrep; do
      if cmp -s "files_$p.md5" files_grep_sorted.md5; then peers+="$p same, "; else peers+="$p differs, "; fi
    done
    [ "$name" = count ] && note="grep wrote $(wc -l <files_grep.out) counts; $note"
    fastest=2
    for i in 3 4; do
      if awk -v a="${times[$i]%\*}" -v b="${times[$fastest]%\*}" 'BEGIN { exit !(a < b) }'; then fastest=$i; fi
    done
    r=$(ratio "${times[1]}" "${times[$fastest]}")
    met=$(awk -v r="$r" 'BEGIN { print (r != "-" && r <= 0.50) ? "yes" : "no" }')
    files_rows+=("| $name | $core_set ($set_size) | ${times[0]} | ${times[1]} | ${times[2]} | ${times[3]} | ${times[4]} | ${threads[0]} / ${threads[1]} / ${threads[2]} / ${threads[3]} / ${threads[4]} | **$r** | $met | ${names[$fastest]} | $(ratio "${times[1]}" "${times[0]}") | ${rss[0]} | ${rss[1]} | $same | ${peers%, } | $note |")
  done
  rm -f files_grep.out
fi

# The one-file rows: the table of one core's kinds, column for column, on
# the set of cores with every program's own threads (trawl's being its
# default), the floor (one thread: what reading the file alone costs) among
# them; then trawl on one thread beside it.
cores_rows=()
for line in "${kinds[@]}"; do
  IFS=';' read -r name t_args g_args r_args u_args templates g_filter t_filter note <<<"$line"
  cores_wanted "$name" || continue
  echo "==== cores $name"
  names=(trawl grep rg ugrep floor trawl-1)
  input=${inputs[$name]:-corpus.txt}
  cmds=("$trawl_n $t_args $input" "$pins grep $g_args $input" "$pins rg --no-config $r_args $input"
        "$pins ugrep $u_args $input" "$pins $tools/trawl_floor $input" "$trawl_1 $t_args $input")
  rm -f cores_*.md5
  filters=("strip_listing $templates | $t_filter | md5sum >cores_trawl.md5" "$g_filter | md5sum >cores_grep.md5"
           "cat >/dev/null" "cat >/dev/null" "cat >/dev/null"
           "strip_listing $templates | $t_filter | md5sum >cores_trawl1.md5")
  run_row "cores-$name"
  same=$(both_same cores_trawl1.md5 cores_trawl.md5 cores_grep.md5)
  fastest=1
  for i in 2 3; do
    if awk -v a="${times[$i]%\*}" -v b="${times[$fastest]%\*}" 'BEGIN { exit !(a < b) }'; then fastest=$i; fi
  done
  cpu_trawl=$(cpu_ms "cores-${name}_trawl.csv" "cores-${name}_trawl")
  cpu_peer=$(cpu_ms "cores-${name}_${names[$fastest]}.csv" "cores-${name}_${names[$fastest]}")
  cpu_one=$(cpu_ms "cores-${name}_trawl-1.csv" "cores-${name}_trawl-1")
  r=$(ratio "${times[0]}" "${times[5]}")
  goal=$(rss_goal "${threads[0]}")
  met=$(awk -v r="$r" -v m="${rss[0]}" -v g="$goal" 'BEGIN {
    t = (r != "-" && r <= 0.35); s = (m <= g)
    print (t && s) ? "yes" : (t ? "RSS no" : (s ? "time no" : "time no, RSS no")) }')
  cores_rows+=("| $name | ${times[0]} | ${times[1]} | ${times[2]} | ${times[3]} | ${times[4]} | **$(ratio "${times[0]}" "${times[$fastest]}")** | ${names[$fastest]} | $cpu_trawl | $cpu_peer | $(ratio "${times[0]}" "${times[4]}") | ${rss[0]} | ${rss[1]} | ${rss[2]} | ${rss[3]} | $same | $note | ${times[5]} | **$r** | ${threads[0]} / ${threads[1]} / ${threads[2]} / ${threads[3]} | $cpu_one | ${rss[5]} | $goal | $met |")
done

# The cliff again, trawl on the set of cores with its default threads.
cores_cliff_rows=()
if wanted cores-cliff || wanted cores; then
  echo "==== cores-cliff"
  cliff_table cores_cliff_rows cores-cliff "env -u TRAWL_THREADS $pins $trawl"
fi

cores_memory_rows=()
if wanted cores-memory; then
  echo "==== cores-memory"
  big_inputs
  # One run each of trawl-1 and trawl: seconds, bytes written, peak resident
  # set and threads; output to a pipe. The input is read once before, so
  # that neither run pays for filling the page cache (the zero bytes are a
  # new sparse file).
  par_mem_row() {  # LABEL ARGS INPUT
    local cmd s=() m=() t=() written=0
    "$tools/trawl_floor" "$3" >/dev/null
    for cmd in "$trawl_1" "$trawl_n"; do
      rm -f par_mem.out
      "$tools/trawl_probe" par_mem.out sh -c "exec $cmd $2 $3" 2>/dev/null | wc -c >par_bytes.out || true
      secs=0 kb=0 seen=0
      [ -s par_mem.out ] && read -r secs kb seen <par_mem.out
      s+=("$(awk -v s="$secs" 'BEGIN { printf "%.2f", s }')") m+=("$(mib "$kb")") t+=("$seen")
      written=$(cat par_bytes.out)
    done
    local goal
    goal=$(rss_goal "${t[1]}")
    cores_memory_rows+=("| $1 | ${t[0]} / ${t[1]} | ${s[0]} | ${s[1]} | $(awk -v b="$written" 'BEGIN { printf "%.0f", b / 1048576 }') | ${m[0]} | ${m[1]} | $goal | $(awk -v m="${m[1]}" -v g="$goal" 'BEGIN { print (m <= g) ? "yes" : "no" }') |")
  }
  par_mem_row "$corpus_mb MiB, a single line (no line feed): \`$rare\`" "$rare" oneline.txt
  par_mem_row "$corpus_mb MiB of zero bytes: \`$rare\`" "$rare" zeros.bin
  # One line of every byte but the last few: the range that holds it reads
  # on to its end, and another counts its records for the number.
  cp --sparse=always zeros.bin zeros_line.bin
  printf '\n%s\n' "$rare" >>zeros_line.bin
  par_mem_row "$corpus_mb MiB of zero bytes, then a line: \`-n $rare\`" "-n $rare" zeros_line.bin
  par_mem_row "$corpus_mb MiB corpus, \`-v $rare\`: writes every line" "-v $rare" corpus.txt
  rm -f zeros.bin zeros_line.bin
fi

# Shared cores, as in a container whose cores other programs use too:
# trawl on its default threads and rg on the set of cores, alone and with a
# busy loop on each core of the set, and the slow-down of each. With as
# many loops as threads, a program's fair share is about half the time of
# every core it has, so a slow-down of about 2. Not in the default run (it
# loads the set of cores it is given): "contended" asks for it.
contended_kinds=(
  "closure-literal;'[0-9][0-9]*ms'"
  "closure-count;-c '[0-9][0-9]*ms'"
  "rare-count;-c '$rare'"
)
contended_rows=()
if [ ${#selected[@]} -gt 0 ] && wanted contended; then
  for line in "${contended_kinds[@]}"; do
    IFS=';' read -r name words <<<"$line"
    echo "==== contended: $name"
    row="| \`${words//|/\\|}\` |"
    for program in trawl rg; do
      if [ "$program" = trawl ]; then cmd="$trawl_n $words corpus.txt"; else cmd="$pins rg --no-config $words corpus.txt"; fi
      read -r secs _ < <(probe "$cmd" "cat >/dev/null")
      alone=$(timed "contended_${name}_${program}" "$cmd" "$secs")
      loops=()
      for ((i = 0; i < set_size; i++)); do
        $pins sh -c 'while :; do :; done' &
        loops+=($!)
      done
      busy=$(timed "contended_${name}_${program}_busy" "$cmd" "$secs")
      kill "${loops[@]}"
      wait "${loops[@]}" 2>/dev/null || true
      row+=" $alone | $busy | **$(ratio "$busy" "$alone")** |"
    done
    contended_rows+=("$row")
  done
fi

{
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $cores cores ($(lscpu | sed -n 's/^Model name: *//p')), every program pinned to core $core; $runs runs after $warmup warm-up; LC_ALL=C"
  echo "corpus: $corpus_mb MiB, $corpus_lines lines of at most 126 characters (manual pages, /usr/share/doc, /usr/include, log lines)"
  echo "trawl ${TRAWL:-$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')}; $(grep --version | sed -n 1p); $(rg --version | sed -n 1p); $(ugrep --version | sed -n 1p | cut -d' ' -f1-2)"
  if [ ${#rows[@]} -gt 0 ]; then
    echo
    echo "| kind | trawl ms | grep ms | rg ms | ugrep ms | floor ms | map floor ms | trawl ÷ fastest peer | fastest peer | trawl user / sys ms | peer user / sys ms | trawl ÷ floor | trawl ÷ map floor | RSS trawl MiB | RSS grep MiB | RSS rg MiB | RSS ugrep MiB | vs grep output | note |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"
    printf '%s\n' "${rows[@]}"
  fi
  if [ ${#level_rows[@]} -gt 0 ]; then
    echo
    echo "vector levels: trawl with TRAWL_VECTORS forced to each level, one core ($core), beside the fastest peer"
    echo
    header="| search |" rule="|---|"
    for level in "${levels[@]}"; do header+=" $level ms | $level ÷ peer |"; rule+="---:|---:|"; done
    echo "$header fastest peer ms | ${levels[0]} ÷ ${levels[$((${#levels[@]} - 1))]} |"
    echo "$rule---|---:|"
    printf '%s\n' "${level_rows[@]}"
  fi
  if [ ${#contended_rows[@]} -gt 0 ]; then
    echo
    echo "shared cores: on cores $core_set, alone and with a busy loop on each of its $set_size cores (load when done: $(cut -d' ' -f1-3 /proc/loadavg)); fair share: a slow-down of about 2"
    echo
    echo "| search | trawl ms | busy ms | trawl slow-down | rg ms | busy ms | rg slow-down |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
    printf '%s\n' "${contended_rows[@]}"
  fi
  if [ ${#floor_rows[@]} -gt 0 ]; then
    echo
    echo "| floor over the corpus | ms |"
    echo "|---|---:|"
    printf '%s\n' "${floor_rows[@]}"
  fi
  if [ ${#cliff_rows[@]} -gt 0 ]; then
    echo
    echo "the cliff: $(( $(wc -c <words.lines) >> 20 )) MiB of the corpus cut into lines at its blanks; a set against the same set with a template of no literal added; goal: set ÷ set with it ≤ 1.05 (within noise of 1)"
    echo
    echo "| set | ms | with a no-literal template | ms | set ÷ with it | goal met |"
    echo "|---|---:|---|---:|---:|---|"
    printf '%s\n' "${cliff_rows[@]}"
  fi
  if [ ${#boundary_rows[@]} -gt 0 ]; then
    echo
    echo "the multi-literal boundary, one core ($core): a set against the same set with one literal more; goal: set ÷ set with one more ≤ 1.05 (within noise of 1)"
    echo
    echo "| file | set | ms | with one more | ms | set ÷ with one more | goal met |"
    echo "|---|---|---:|---|---:|---:|---|"
    printf '%s\n' "${boundary_rows[@]}"
  fi
  if [ ${#memory_rows[@]} -gt 0 ]; then
    echo
    echo "| trawl on | s | MiB written | peak RSS MiB |"
    echo "|---|---:|---:|---:|"
    printf '%s\n' "${memory_rows[@]}"
  fi
  if [ ${#files_rows[@]} -gt 0 ]; then
    echo
    echo "many small files: $files_n files of about 32 KiB of the corpus's lines ($((files_bytes >> 20)) MiB), all named on one command line; every program on cores $core_set ($set_size cores) with its own threads, trawl-1 with TRAWL_THREADS=1; goal: trawl ÷ fastest peer ≤ 0.50"
    echo
    echo "| search | cores | trawl-1-thread ms | trawl ms | grep ms | rg ms | ugrep ms | threads trawl-1 / trawl / grep / rg / ugrep | trawl ÷ fastest peer | goal met | fastest peer | trawl ÷ trawl one thread | RSS trawl-1 MiB | RSS trawl MiB | trawl vs grep output | peers vs grep (sorted) | note |"
    echo "|---|---|---:|---:|---:|---:|---:|---|---:|---|---|---:|---:|---:|---|---|---|"
    printf '%s\n' "${files_rows[@]}"
  fi
  if [ ${#cores_rows[@]} -gt 0 ]; then
    echo
    echo "one big file on $set_size cores: the corpus, every program on cores $core_set with its own threads (trawl with no TRAWL_THREADS), the floor on one; then trawl-1, with TRAWL_THREADS=1; goals: trawl ÷ trawl one thread ≤ 0.35, peak RSS of trawl ≤ 8 MiB + 2 MiB per thread"
    echo
    echo "| kind | trawl ms | grep ms | rg ms | ugrep ms | floor ms | trawl ÷ fastest peer | fastest peer | trawl user / sys ms | peer user / sys ms | trawl ÷ floor | RSS trawl MiB | RSS grep MiB | RSS rg MiB | RSS ugrep MiB | vs grep output | note | trawl-1-thread ms | trawl ÷ trawl one thread | threads trawl / grep / rg / ugrep | trawl-1 user / sys ms | RSS trawl-1 MiB | RSS goal MiB | goals met |"
    echo "|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---|---|---:|---:|---|---:|---:|---:|---|"
    printf '%s\n' "${cores_rows[@]}"
  fi
  if [ ${#cores_cliff_rows[@]} -gt 0 ]; then
    echo
    echo "the cliff on cores $core_set ($set_size cores), trawl with its default threads; goal: set ÷ set with it ≤ 1.05"
    echo
    echo "| set | ms | with a no-literal template | ms | set ÷ with it | goal met |"
    echo "|---|---:|---|---:|---:|---|"
    printf '%s\n' "${cores_cliff_rows[@]}"
  fi
  if [ ${#cores_memory_rows[@]} -gt 0 ]; then
    echo
    echo "| trawl on cores $core_set | threads trawl-1 / trawl | s trawl-1 | s trawl | MiB written | RSS trawl-1 MiB | RSS trawl MiB | RSS goal MiB | goal met |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---|"
    printf '%s\n' "${cores_memory_rows[@]}"
  fi
} | tee "$work/summary.md"
mkdir -p "$(dirname "$summary")"
cp "$work/summary.md" "$summary"
echo "tables written to $summary"
