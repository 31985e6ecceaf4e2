#!/usr/bin/env bash
# Builds the Debian package of trawl from a release build, checks it with
# lintian (no error, no warning), unpacks it into a temporary root, and runs
# the installed trawl once on a small search; then checks what
# `cmake --install` puts under a prefix. Fails on any difference.
#   packaging/ci-package-check.sh        (from anywhere; builds in build/package)
# Installs the tools it needs from the distribution when they are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/package

# dpkg-dev gives dpkg-shlibdeps, which CPack asks for the package's
# dependencies; CPack finds ELF files with `file`.
missing=()
for pkg in cmake ninja-build g++ dpkg-dev file lintian; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "package check: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/trawl-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "package check: FAILED: $*" >&2
  exit 1
}

# Built as Debian's own CMake builds are: build type None, so that the flags
# are dpkg-buildflags' alone (optimisation, fortified functions, stack
# protector, read-only relocations), with every hardening feature asked for
# (bindnow among them); CPPFLAGS go in with CXXFLAGS, as CMake reads none.
# The flags are passed, not left in the environment, so that a tree
# configured before takes them too.
eval "$(cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  -DBUILD_TESTING=OFF -DTRAWL_BENCH=OFF -DTRAWL_FUZZ=OFF -DTRAWL_SANITIZE=OFF >/dev/null
# Warnings don't stop this build, so they are looked for in its log.
cmake --build "$build" --clean-first | tee "$work/build.log"
! grep -q 'warning:' "$work/build.log" || fail "the compiler warned under Debian's flags"
rm -f "$build"/trawl_*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/trawl_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one trawl_*.deb in $build, found: ${debs[*]}"
deb=${debs[0]}
echo "package check: built $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = trawl ] || fail "package name is not trawl"
dpkg-deb -f "$deb" Package Version Architecture Maintainer Depends
version=$(dpkg-deb -f "$deb" Version)

# Debian's own checks of the package: any tag fails, down to the
# informational ones (a binary without bindnow or fortified functions, or
# with sections a release does not need). CI runs as root, which lintian
# warns about unless told it is meant.
lintian --allow-root --display-info --fail-on error,warning,info "$deb" || fail "lintian reports the tags above"
echo "package check: lintian found no errors, warnings or informational tags"

# The copyright file is in the machine-readable format, which lintian checks
# only in a source package: a throwaway one around it lets it judge.
mkdir -p "$work/source/trawl-$version/debian/source"
cp "$root/packaging/copyright" "$root/packaging/changelog" "$work/source/trawl-$version/debian/"
echo '3.0 (native)' >"$work/source/trawl-$version/debian/source/format"
printf 'Source: trawl\nMaintainer: %s\n\nPackage: trawl\nArchitecture: any\nDescription: %s\n' \
  "$(dpkg-deb -f "$deb" Maintainer)" "$(dpkg-deb -f "$deb" Description | head -n 1)" \
  >"$work/source/trawl-$version/debian/control"
(cd "$work/source" && dpkg-source --build "trawl-$version" >/dev/null 2>&1) ||
  fail "no source package could be made around packaging/copyright"
lintian --allow-root --check-part debian/copyright,debian/copyright/dep5 --display-info --pedantic \
  --fail-on error,warning,info,pedantic "$work/source/trawl_$version.dsc" ||
  fail "lintian reports the tags above on packaging/copyright"
# Its licence is the one in LICENSE, word for word.
sed -n 's/^Copyright: /Copyright (c) /p' "$root/packaging/copyright" >"$work/copyright-licence"
awk 'after_blank && /^License: Expat$/ { text = 1; next } text { sub(/^ /, ""); print $0 == "." ? "" : $0 }
     { after_blank = $0 == "" }' "$root/packaging/copyright" >>"$work/copyright-licence"
sed -n '/^Copyright (c) /p; /^Permission is hereby granted/,$p' "$root/LICENSE" >"$work/licence"
diff -u "$work/licence" "$work/copyright-licence" || fail "packaging/copyright does not hold the licence of LICENSE"
echo "package check: the copyright file is clean and holds the MIT licence of LICENSE"

# What the package holds: the program, its page, its copyright file and
# changelog, the lintian override that a fortified build alone ships, and
# the directories above them.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort >"$work/contents"
cat >"$work/expected-contents" <<'EOF'
/usr
/usr/bin
/usr/bin/trawl
/usr/share
/usr/share/doc
/usr/share/doc/trawl
/usr/share/doc/trawl/changelog.gz
/usr/share/doc/trawl/copyright
/usr/share/lintian
/usr/share/lintian/overrides
/usr/share/lintian/overrides/trawl
/usr/share/man
/usr/share/man/man1
/usr/share/man/man1/trawl.1.gz
EOF
diff -u "$work/expected-contents" "$work/contents" || fail "the package holds other files than expected"

# Installed into a temporary root, as dpkg would lay it out.
dpkg-deb -x "$deb" "$work/root"
installed=$work/root/usr/bin/trawl
[ -x "$installed" ] || fail "no executable usr/bin/trawl in the package"
# The override of hardening-no-fortify-functions holds only while the
# program is fortified: it calls some function through its checked variant.
# (Read whole first: grep -q leaves at its first hit, and under pipefail
# the readelf still writing would fail the check.)
readelf --dyn-syms --wide "$installed" >"$work/dynamic-symbols"
grep -q ' __[a-z0-9_]*_chk@' "$work/dynamic-symbols" ||
  fail "the packaged trawl calls no fortified function: was it built without _FORTIFY_SOURCE?"
gzip -dc "$work/root/usr/share/man/man1/trawl.1.gz" >"$work/trawl.1"
cmp "$build/docs/trawl.1" "$work/trawl.1" || fail "the packaged manual page is not the one the build made of docs/trawl.1.in"
grep -q "^\.TH TRAWL 1 [^ ]* \"trawl $version\" " "$work/trawl.1" || fail "the manual page's footer does not carry version $version"
cmp "$root/packaging/copyright" "$work/root/usr/share/doc/trawl/copyright" || fail "the packaged copyright file is not packaging/copyright"
# The changelog's latest entry is the version packaged: a release adds one.
gzip -dc "$work/root/usr/share/doc/trawl/changelog.gz" | head -n 1 | grep -q "^trawl ($version) " ||
  fail "the changelog's latest entry is not version $version"

# One real search with the installed program: the listing, then the record.
printf 'alpha\nbeta\ngamma\n' >"$work/input.txt"
cat >"$work/expected-output" <<'EOF'
LITCHAR  at: 0x1,lchar = b, next = 0x3
CLOSURE  at: 0x3,next = 0x2
ANY      at: 0x2,next = 0x4
LITCHAR  at: 0x4,lchar = a, next = 0x0

--------------------------------------------------
002:beta
EOF
status=0
"$installed" -n 'b.*a' "$work/input.txt" >"$work/output" 2>"$work/stderr" || status=$?
[ "$status" -eq 0 ] || fail "the installed trawl exited with status $status"
diff -u "$work/expected-output" "$work/output" || fail "the installed trawl wrote other output"
grep -q "^TRAWL - $version - " "$work/stderr" || fail "the installed trawl wrote no banner with version $version"
echo "package check: installed trawl ran: $(tail -n 1 "$work/output")"

# cmake --install lays out the same files under any prefix, but for the
# package's own (its changelog and lintian overrides), which only the
# package holds.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
(cd "$work/prefix" && find . -type f | sort) >"$work/installed-files"
printf '%s\n' ./bin/trawl ./share/doc/trawl/copyright ./share/man/man1/trawl.1.gz >"$work/expected-files"
diff -u "$work/expected-files" "$work/installed-files" || fail "cmake --install laid out other files"
[ -x "$work/prefix/bin/trawl" ] || fail "cmake --install gave no executable bin/trawl"

echo "package check: passed"
