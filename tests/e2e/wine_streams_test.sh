#!/usr/bin/env bash
# trawl.exe under Wine with standard streams a POSIX shell made, which Wine
# hands the program as descriptors of its own: a pipe it can't peek at, a
# file whose volume it can't tell, and a terminal, which Wine makes a
# console of, where Ctrl-C is typed. Usage: wine_streams_test.sh WINE TRAWL_EXE
# Every wait is bounded, and so is the file the program appends to.
set -u
wine=$1 exe=$2
dir=$(mktemp -d) || exit 1
writer=
trap '[ -n "$writer" ] && kill "$writer" 2>/dev/null; rm -rf "$dir"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# Waits until the file $1 holds the text $2 (CR LF line ends), for at most
# 20 seconds, which only a hang runs out.
wait_for() {
  local i
  for ((i = 0; i < 400; ++i)); do
    grep -q -F -- "$2"$'\r' "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# A live pipe: each selected line is out before the next is sent, the
# listing before any.
mkfifo "$dir/in"
"$wine" "$exe" ERR <"$dir/in" >"$dir/out" 2>"$dir/err" &
writer=$!
exec 3>"$dir/in"
wait_for "$dir/out" "--------------------------------------------------" || fail "the listing waited for the input"
printf 'no\nx ERR 1\n' >&3
wait_for "$dir/out" "x ERR 1" || fail "a selected line waited for more input: $(cat "$dir/out")"
printf 'ERR 2\n' >&3
wait_for "$dir/out" "ERR 2" || fail "a second selected line waited for more input"
exec 3>&-
wait "$writer"
status=$?
writer=
[ "$status" = 0 ] || fail "live pipe: status $status"
[ "$(tail -n 2 "$dir/out" | tr -d '\r')" = $'x ERR 1\nERR 2' ] || fail "live pipe: output $(cat "$dir/out")"

# The input is the file standard output appends to: refused, not read
# while it grows. The file may grow by the listing alone; the limit on
# file size (in blocks of 512 bytes) and the timeout end a run that reads
# its own output.
seq 1 20000 >"$dir/f"
before=$(wc -c <"$dir/f")
(cd "$dir" && ulimit -f 1024 && timeout 60 "$wine" "$exe" -v qqq f >>f 2>err)
status=$?
after=$(wc -c <"$dir/f")
[ "$status" = 2 ] || fail "input = output: status $status"
grep -q -F "Can't search f: it is the output" "$dir/err" || fail "input = output: no message: $(cat "$dir/err")"
[ "$after" -lt $((before + 1000)) ] || fail "input = output: f grew from $before to $after bytes"
# Another file beside it is searched.
(cd "$dir" && timeout 60 "$wine" "$exe" -c "^20000$" f >>g 2>/dev/null)
status=$?
[ "$status" = 0 ] && [ "$(tail -n 1 "$dir/g" | tr -d '\r')" = 1 ] || fail "another file: status $status, $(tail -n 1 "$dir/g")"

# Ctrl-C typed while the program waits on the console ends it at once, as
# Windows ends a program that Ctrl-C stopped (0xC000013A, of which a POSIX
# parent sees the low byte), after the line it selected. script(1) gives
# it a terminal, whose input is the pipe "keys".
if command -v script >/dev/null 2>&1; then
  mkfifo "$dir/keys"
  script -qfec "\"$wine\" \"$exe\" ERR" /dev/null <"$dir/keys" >"$dir/screen" 2>&1 &
  writer=$!
  exec 4>"$dir/keys"
  wait_for "$dir/screen" "--------------------------------------------------" || fail "console: no listing"
  printf 'x ERR 1\r' >&4
  # The line typed is echoed, and then written.
  for ((i = 0; i < 400; ++i)); do
    [ "$(grep -c -F 'x ERR 1' "$dir/screen")" -ge 2 ] && break
    sleep 0.05
  done
  printf '\003' >&4
  for ((i = 0; i < 200; ++i)); do
    kill -0 "$writer" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$writer" 2>/dev/null; then
    fail "console: still reading 10 s after Ctrl-C"
    kill "$writer"
  fi
  wait "$writer"
  status=$?
  writer=
  exec 4>&-
  [ "$status" = $((0xC000013A & 0xFF)) ] || fail "console: status $status after Ctrl-C"
  [ "$(grep -c -F 'x ERR 1' "$dir/screen")" -ge 2 ] || fail "console: the selected line was not written"
else
  echo "skipped: Ctrl-C at the console (no script(1) to give it a terminal)"
fi

exit "$failed"
