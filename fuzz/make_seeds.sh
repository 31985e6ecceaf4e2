#!/usr/bin/env bash
# Writes the seed corpora, fuzz/corpus/<target>/, from the kinds of cases the
# tests use; run it again after changing a target's input layout. Crash inputs
# kept as regressions (corpus/<target>/crash-*) are left alone.
# Layouts (see each target): compile_fuzz: a flag byte, the expression, zero,
# a record to match;
# record_reader_fuzz: two bytes of block size, two of read size, a needle
# count, the needles, a schedule byte, then the input; run_fuzz: a control byte, a read-size byte, option letters, zero,
# the expression, zero, then the input; block_diff_fuzz: a control byte, a
# tuning byte, option letters, zero, the expression (or the pattern file),
# zero, then the inputs, each but the last after two bytes of its length.
set -euo pipefail
mkdir -p "$(dirname "$0")/corpus"
cd "$(dirname "$0")/corpus"

seed() {  # seed TARGET NAME FORMAT [ARGS...]: printf's output becomes the seed
  local target=$1 name=$2
  shift 2
  mkdir -p "$target"
  # shellcheck disable=SC2059
  printf "$@" >"$target/$name"
}
repeat() { printf "%*s" "$2" "" | tr ' ' "$1"; }

seed compile_fuzz literal-closure '\000ab*c\000xabbbcx\n'
seed compile_fuzz alternatives '\000a|b||c'
seed compile_fuzz folded-class '\002[a-z]*x$\000ABCX\n'
seed compile_fuzz anchors-escapes '\000^a.b\\t\\s[^0-9]\\\000a-b\t x\\'
seed compile_fuzz closures '\000^a*b*.*[cd]*[^e]*e$\000aabbxcdde\n'
seed compile_fuzz many-closures '\000%sb\000%s\n' "$(for i in $(seq 1 40); do printf 'a*'; done)" "$(repeat a 126)"
seed compile_fuzz ranges '\000[z-a][-x-][\\n-\\t]\377'
seed compile_fuzz illegal-closures '\000a**|*b'
seed compile_fuzz illegal-anchors '\000a^b|c$d'
seed compile_fuzz pattern-file '\100a\nb|c\nd\n'
seed compile_fuzz pattern-file-empty-record '\100a\n\nb\n'
seed compile_fuzz pattern-file-long-record '\100%s\n' "$(repeat a 130)"
seed compile_fuzz room-and-failing-memory '\200\003\005\000ab*[xy]c|d|e'

seed record_reader_fuzz cr-rules '\000\000\000\000\000\000ab\r\ncd\r\r\nef\r'
seed record_reader_fuzz long-line '\000\176\000\005\000\000%s\n' "$(repeat a 300)"
seed record_reader_fuzz cr-at-128 '\000\177\000\177\000\000%s\r\nx\r\032y\n' "$(repeat b 126)"
seed record_reader_fuzz zero-bytes '\000\200\001\000\000\000a\000b\n\000\nc'
seed record_reader_fuzz text-end '\001\053\000\002\000\000one\ntwo\r\032three\n'
seed record_reader_fuzz pass-over '\000\001\000\007\002xy\125%s' "$(for i in $(seq 1 30); do printf 'a line %d\r\n' "$i"; done; repeat b 300; printf '\nx\nthe end\r')"
seed record_reader_fuzz pass-over-long-lines '\000\177\000\377\001z\377%s\r\n%s\nz\n' "$(repeat a 253)" "$(repeat c 254)"
seed record_reader_fuzz many-lines '\001\053\000\377\000\000%s' "$(for i in $(seq 1 40); do printf 'line %d\r\n' "$i"; done)"

seed run_fuzz numbered '\001\005n\000ab*c\000abbbc\nac\nxyz\n'
seed run_fuzz inverted '\001\001v\000foo\000foo\nbar\n'
seed run_fuzz counted '\001\007c\000a|b\000a\nb\nc\n'
seed run_fuzz names '\005\003l\000x\000x\ny\n'
seed run_fuzz folded '\001\002y\000[a-c]*D$\000ABD\nxyz\nabcd\n'
seed run_fuzz pattern-file '\001\001f\000a\nb|c\nd\n\000a\nc\nz\n'
seed run_fuzz files-and-missing '\035\011hn\000z\000z\n'
seed run_fuzz word-only '\003\001n\000\000'
seed run_fuzz bad-option '\001\001x\000a\000a\n'
seed run_fuzz illegal '\000\001\000*a\000a\n'
seed run_fuzz text-mode '\001\002nc\000.$\000a\r\nb\r\r\n\000c\n\032d\n'

# Control 0x01..0x03: files named; 0x04: the last missing; 0x08: -f; 0x10:
# inputs grown past two pages; 0xE0: standard input's chunk. Tuning 0x03:
# window (default, 4096, 8192, streams); 0x1C: read size.
seed block_diff_fuzz literal-stdin '\040\004n\000ab\000xab\r\nab\nzz\rab\n\000ab\nab'
seed block_diff_fuzz literal-files '\002\001c\000foo\000\000\006foo\nbarfoo\r\nfoo\nfoo'
seed block_diff_fuzz grown-window-edges '\021\001n\000a[b-c]*d\000x abbd y\r\nabcd\n\000abd'
seed block_diff_fuzz grown-streams '\021\017v\000^x.$\000xa\nxb\r\nyy\n'
seed block_diff_fuzz folded '\001\002y\000[a-c]D|z\000ABD\nabd\r\nxyz\n'
seed block_diff_fuzz names-and-missing '\007\004l\000z\000\000\002z\n\000\003zz\nz\n'
seed block_diff_fuzz pattern-file '\012\011h\000a\nb|c\r\n^d$\000\000\005a\nc\nd\nd\r\nbb'
seed block_diff_fuzz long-lines '\001\034n\000^a|b$\000%sb\n%s\n' "$(repeat a 126)" "$(repeat b 300)"
seed block_diff_fuzz text-end '\021\005c\000a\000a\na\032a\n'
seed block_diff_fuzz zero-bytes '\001\030nv\000a$\000a\000b\n\000a\nca\nb\000'
seed block_diff_fuzz big-file '\001\001n\000needle\000%s' "$(for i in $(seq 1 300); do printf 'line %d hay hay hay\r\n' "$i"; done; printf 'a needle\n'; repeat x 200)"
# Runs of more than 64 elements, before a closure and before the end of the
# line after one: the block engines keep fewer.
seed block_diff_fuzz long-run-closure '\001\003n\000%s[eE][xX][qQ]*[zZ]\000%sexz\n%sexqz\r\n%sez\n' "$(repeat . 63)" "$(repeat 0 63)" "$(repeat 0 63)" "$(repeat 0 63)"
seed block_diff_fuzz long-run-line-end '\001\003c\000%s[eE][xX][qQ]*$\000%sex\n%sexq\r\n%sexz\n' "$(repeat . 63)" "$(repeat 0 63)" "$(repeat 0 63)" "$(repeat 0 63)"
seed block_diff_fuzz any-character-count '\001\001c\000.\000\n\r\n\r\r\nx\n%s\n%s\r\n\000a\nb\000\n\n%s\n' "$(repeat a 127)" "$(repeat b 127)" "$(repeat c 254)"
seed block_diff_fuzz dense-runs '\001\001n\000at|ta\000%s' "$(for i in $(seq 1 120); do case $((i % 7)) in 0) printf 'yy\n';; 3) printf 'at\r\n';; 5) printf 'tat %s\n' "$(repeat y $((i % 3 * 60)))";; *) printf 'at\n';; esac; done)"
