#!/usr/bin/env bash
# Makes the Windows zip from a built windows preset (build/windows, or the
# build tree given), lists what it holds, and checks it: trawl.exe,
# README.md, LICENSE and the manual's text in one folder named after the
# version, and a trawl.exe without debug sections that carries its version
# resource. Fails on any difference.
#   packaging/windows-zip-check.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
fail() {
  echo "windows zip check: FAILED: $*" >&2
  exit 1
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
name=trawl-$version-win64
(cd "$build" && cpack -G ZIP >/dev/null)
zip=$build/$name.zip
[ -f "$zip" ] || fail "cpack made no $name.zip"

work=$(mktemp -d "${TMPDIR:-/tmp}/trawl-zip.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "$name.zip:"
(cd "$work" && cmake -E tar xvf "$zip") | sed 's/^x //; s/^/  /'
held=$(cd "$work" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
expected="$name/LICENSE $name/README.md $name/trawl.exe $name/trawl.txt "
[ "$held" = "$expected" ] || fail "the zip holds $held, not $expected"

exe=$work/$name/trawl.exe
sections=$(x86_64-w64-mingw32-objdump -h "$exe")
if grep -q '\.debug_' <<<"$sections"; then fail "trawl.exe is not stripped"; fi
grep -q '\.rsrc' <<<"$sections" || fail "trawl.exe has no resources"
# The resource's strings are UTF-16: strings -el reads them.
resource=$(strings -el "$exe")
for value in ProductName FileDescription LegalCopyright "$version"; do
  grep -q -F -- "$value" <<<"$resource" || fail "the version resource has no $value"
done
grep -q $'\r$' "$work/$name/trawl.txt" || fail "the manual's text has no CR LF line ends"
echo "windows zip check: $name.zip: trawl.exe stripped ($(wc -c <"$exe") bytes), version $version"
