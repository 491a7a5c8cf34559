#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and packs it with cpack -G DEB, then checks what
# either one holds and that the installed tools run.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
# CMAKE and CPACK may name the programs to use (default: cmake and cpack on the PATH).
# Everything is written into a temporary folder, apart from the install_manifest.txt that
# cmake --install and cpack leave in the build folder.
set -euo pipefail

fail() {
  echo "package_test: $*" >&2
  exit 1
}

[ $# -eq 2 ] || fail "usage: $0 BUILD_DIR SOURCE_DIR"
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
cmake=${CMAKE:-cmake}
cpack=${CPACK:-cpack}
unset DESTDIR

version=$(sed -n 's/^project(kavroconv VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ -n "$version" ] || fail "no project version found in $source/CMakeLists.txt"
arch=$(dpkg --print-architecture)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kavro_package.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The files (anything but folders) below a folder, one relative path a line, sorted.
files_below() {
  (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
}

expect_same() {  # what, expected, actual
  [ "$2" = "$3" ] || fail "$1 differ:
--- expected
$2
--- got
$3"
}

# A man page compressed as Debian wants it: gzip -9 without name and time stamp, holding the page
# from the source tree.
check_man_page() {  # compressed file, source page
  local header
  header=$(od -An -tu1 -N10 "$1" | tr -s ' ' | sed 's/^ //')
  read -r -a h <<<"$header"
  [ "${h[0]}" = 31 ] && [ "${h[1]}" = 139 ] || fail "$1 is not gzip data"
  (( (h[3] & 8) == 0 )) || fail "$1 stores the original file name (not gzip -n)"
  [ "${h[4]}${h[5]}${h[6]}${h[7]}" = 0000 ] || fail "$1 stores a time stamp (not gzip -n)"
  [ "${h[8]}" = 2 ] || fail "$1 is not compressed with gzip -9"
  gzip -dc "$1" | cmp -s - "$2" || fail "$1 does not hold $2"
}

# Runs TOOL --help: exit status 0 and the usage on standard output.
check_help() {  # tool, pattern the usage must hold (grep -E, one line)
  local out="$tmp/help.out" err="$tmp/help.err" status=0
  "$1" --help >"$out" 2>"$err" || status=$?
  [ "$status" -eq 0 ] || fail "$1 --help exited with $status: $(cat "$err")"
  grep -Eq "$2" "$out" || fail "$1 --help printed no line matching '$2' on standard output:
$(cat "$out")"
}

man_pages="share/man/man1/kavroconv.1.gz
share/man/man1/kavroinspect.1.gz
share/man/man1/kavropack.1.gz"
expected_install="bin/kavroconv
bin/kavroinspect
bin/kavropack
$man_pages"

# --- cmake --install
"$cmake" --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 ||
  fail "cmake --install failed:
$(cat "$tmp/install.log")"
expect_same "installed files" "$expected_install" "$(files_below "$tmp/prefix")"
for tool in kavroconv kavroinspect kavropack; do
  [ -x "$tmp/prefix/bin/$tool" ] || fail "installed bin/$tool is not executable"
  check_man_page "$tmp/prefix/share/man/man1/$tool.1.gz" "$source/man/$tool.1"
done
check_help "$tmp/prefix/bin/kavroconv" '^kavroconv \[options\] <levelfile>'
check_help "$tmp/prefix/bin/kavroinspect" '^Usage: kavroinspect'
check_help "$tmp/prefix/bin/kavropack" '^Usage: kavropack'

# --- cpack -G DEB
# Before installing, cpack builds the target that CPACK_CMAKE_GENERATOR names for that: with Unix
# Makefiles "preinstall", which walks the whole tree and rebuilds whatever changed since the build,
# while other tests run its programs. Ninja names no such target, so cpack packs the tree as it was
# built (nothing is built with Ninja, and ninja need not be installed).
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -D CPACK_CMAKE_GENERATOR=Ninja -B "$tmp/pkg" \
  >"$tmp/cpack.log" 2>&1 ||
  fail "cpack failed:
$(cat "$tmp/cpack.log")"
deb="$tmp/pkg/kavroconv_${version}_${arch}.deb"
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"); it made: $(cd "$tmp/pkg" && ls -- *.deb 2>/dev/null)"
dpkg-deb --info "$deb" >"$tmp/info" || fail "dpkg-deb --info cannot read $deb"

field() { dpkg-deb -f "$deb" "$1"; }
expect_same "Package" kavroconv "$(field Package)"
expect_same "Version" "$version" "$(field Version)"
expect_same "Architecture" "$arch" "$(field Architecture)"
expect_same "Section" games "$(field Section)"
[ -n "$(field Maintainer)" ] || fail "the package has no Maintainer"
[ -n "$(field Description)" ] || fail "the package has no Description"
# Depends: the package names, without version constraints.
depends=$(field Depends | tr ',' '\n' | sed 's/(.*)//; s/[[:space:]]//g; /^$/d')
for needed in libc6 libstdc++6 libsdl1.2debian libsdl-image1.2 zlib1g libpng16-16; do
  grep -qxF "$needed" <<<"$depends" || fail "Depends lacks $needed: $(field Depends)"
done

# Contents: exactly the three tools and their man pages below /usr, owned by root, with Debian's
# modes; every folder 0755.
dpkg-deb -c "$deb" >"$tmp/contents"
expected_deb=$(sed 's|^|usr/|' <<<"$expected_install")
got_deb=$(awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$tmp/contents" | LC_ALL=C sort)
expect_same "files in the package" "$expected_deb" "$got_deb"
while read -r mode owner _ _ _ path _; do
  [ "$owner" = root/root ] || fail "$path is owned by $owner, not root/root"
  case "$path" in
    */) want=drwxr-xr-x ;;
    ./usr/bin/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] || fail "$path has mode $mode, not $want"
done <"$tmp/contents"

# The unpacked package: the tools run and convert a level, the man pages are the ones we wrote.
dpkg-deb -x "$deb" "$tmp/root"
for tool in kavroconv kavroinspect kavropack; do
  check_man_page "$tmp/root/usr/share/man/man1/$tool.1.gz" "$source/man/$tool.1"
done
check_help "$tmp/root/usr/bin/kavroconv" '^kavroconv \[options\] <levelfile>'
check_help "$tmp/root/usr/bin/kavroinspect" '^Usage: kavroinspect'
check_help "$tmp/root/usr/bin/kavropack" '^Usage: kavropack'
mkdir "$tmp/levels"
cp "$source/examples/canyon.vw" "$tmp/levels/"
(cd "$tmp/levels" && "$tmp/root/usr/bin/kavroconv" canyon.vw) >"$tmp/convert.log" 2>&1 ||
  fail "the packaged kavroconv failed on canyon.vw:
$(cat "$tmp/convert.log")"
for out in canyon.kavro.pcx canyon.kavro.lev; do
  [ -s "$tmp/levels/$out" ] || fail "the packaged kavroconv did not write $out:
$(cat "$tmp/convert.log")"
done
# ... and the packaged kavroinspect finds the packaged kavroconv's compact level sound.
cp "$source/examples/cave.tou" "$tmp/levels/"
(cd "$tmp/levels" && "$tmp/root/usr/bin/kavroconv" --compact --kcmap cave.tou &&
  "$tmp/root/usr/bin/kavroinspect" --check cave.compact.lev) >"$tmp/check.log" 2>&1 ||
  fail "the packaged kavroinspect --check failed on the packaged kavroconv's cave.compact.lev:
$(cat "$tmp/check.log")"
# ... and the packaged kavropack packs what the packaged kavroinspect unpacked.
(cd "$tmp/levels" && "$tmp/root/usr/bin/kavroinspect" --check --unpack plain cave.compact.lev &&
  "$tmp/root/usr/bin/kavropack" plain/cave.kavro.lev &&
  "$tmp/root/usr/bin/kavroinspect" --check plain/cave.compact.lev) >"$tmp/pack.log" 2>&1 ||
  fail "the packaged kavroinspect --unpack and kavropack failed on cave.compact.lev:
$(cat "$tmp/pack.log")"

# --- the man pages themselves
for tool in kavroconv kavroinspect kavropack; do
  page="$source/man/$tool.1"
  grep -q "^\.TH [A-Z]* 1 .*\"kavroconv $version\"" "$page" ||
    fail "the .TH line of $page does not name kavroconv $version"
done
if command -v groff >/dev/null 2>&1; then
  for tool in kavroconv kavroinspect kavropack; do
    warnings=$(groff -man -ww -z "$source/man/$tool.1" 2>&1) ||
      fail "groff failed on man/$tool.1: $warnings"
    [ -z "$warnings" ] || fail "groff warns about man/$tool.1:
$warnings"
  done
else
  echo "package_test: groff not found, man page syntax not checked (scripts/install_deps.sh --test installs it)"
fi
echo "package_test: install tree, $(basename "$deb") and man pages are as expected"
