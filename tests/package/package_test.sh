#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and packs it with cpack -G DEB, then checks what
# either one holds, that the installed tools and bash completions work, and that lintian finds
# nothing in the package beyond what packaging/lintian-overrides explains (a Debug build is not
# optimised, so the tags of the hardening that only optimised builds get are allowed there). It
# installs the package with dpkg -i into a temporary root (dpkg --instdir and --admindir of its
# own), runs the tools installed there and removes the package again.
# Only when KAVRO_PACKAGE_SYSTEM_INSTALL=1 (./test.sh sets it in a step of its own), and as root,
# does it also install the package system-wide with dpkg -i, run the installed tools and remove
# the package again.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
# CMAKE and CPACK may name the programs to use (default: cmake and cpack on the PATH).
# Everything is written into a temporary folder, apart from the install_manifest.txt that
# cmake --install and cpack leave in the build folder, and, when asked for, the package installed
# system-wide for the time of the test.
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
installed=  # set once this test has installed the package system-wide
cleanup() {
  if [ -n "$installed" ]; then
    dpkg --purge kavroconv >"$tmp/purge.log" 2>&1 ||
      echo "package_test: dpkg --purge kavroconv failed: $(cat "$tmp/purge.log")" >&2
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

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

# A man page or changelog compressed as Debian wants it: gzip -9 without name and time stamp,
# holding the file from the source tree.
check_gzipped() {  # compressed file, source file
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

expected_install="bin/kavroconv
bin/kavroinspect
bin/kavropack
share/bash-completion/completions/kavroconv
share/bash-completion/completions/kavroinspect
share/bash-completion/completions/kavropack
share/doc/kavroconv/changelog.gz
share/doc/kavroconv/copyright
share/doc/kavroconv/kavroinspect-report.schema.json
share/lintian/overrides/kavroconv
share/man/man1/kavroconv.1.gz
share/man/man1/kavroinspect.1.gz
share/man/man1/kavropack.1.gz"

# The files besides the tools and man pages that either way installs below PREFIX.
check_other_files() {  # prefix
  check_gzipped "$1/share/doc/kavroconv/changelog.gz" "$source/packaging/changelog"
  cmp -s "$1/share/doc/kavroconv/copyright" "$source/packaging/copyright" ||
    fail "$1/share/doc/kavroconv/copyright is not packaging/copyright"
  cmp -s "$1/share/doc/kavroconv/kavroinspect-report.schema.json" \
    "$source/docs/kavroinspect-report.schema.json" ||
    fail "$1/share/doc/kavroconv/kavroinspect-report.schema.json is not the one in docs/"
  cmp -s "$1/share/lintian/overrides/kavroconv" "$source/packaging/lintian-overrides" ||
    fail "$1/share/lintian/overrides/kavroconv is not packaging/lintian-overrides"
  "$source/tests/package/completion_check.sh" "$1/share/bash-completion/completions" ||
    fail "the bash completions installed in $1 do not work"
}

# The level conversions that the installed tools must manage: a V-Wing level in separate files,
# and a compact TOU level with a KCMAP collision map that kavroinspect then finds sound.
check_tools_convert() {  # folder of kavroconv and kavroinspect, where this copy is from
  local bin=$1 levels="$tmp/levels-$2"
  mkdir "$levels"
  cp "$source/examples/canyon.vw" "$source/examples/cave.tou" "$levels/"
  (cd "$levels" && "$bin/kavroconv" canyon.vw) >"$tmp/convert.log" 2>&1 ||
    fail "the $2 kavroconv failed on canyon.vw:
$(cat "$tmp/convert.log")"
  for out in canyon.kavro.pcx canyon.kavro.lev; do
    [ -s "$levels/$out" ] || fail "the $2 kavroconv did not write $out:
$(cat "$tmp/convert.log")"
  done
  (cd "$levels" && "$bin/kavroconv" --compact --kcmap cave.tou &&
    "$bin/kavroinspect" --check cave.compact.lev) >"$tmp/check.log" 2>&1 ||
    fail "the $2 kavroinspect --check failed on the $2 kavroconv's cave.compact.lev:
$(cat "$tmp/check.log")"
  # ... and kavropack packs what kavroinspect unpacked.
  (cd "$levels" && "$bin/kavroinspect" --check --unpack plain cave.compact.lev &&
    "$bin/kavropack" plain/cave.kavro.lev && "$bin/kavroinspect" --check plain/cave.compact.lev) \
    >"$tmp/pack.log" 2>&1 || fail "the $2 kavroinspect --unpack and kavropack failed on cave.compact.lev:
$(cat "$tmp/pack.log")"
  [ -s "$levels/cave.compact.lev" ] || fail "the $2 kavroconv wrote no cave.compact.lev"
}

# --- cmake --install
"$cmake" --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 ||
  fail "cmake --install failed:
$(cat "$tmp/install.log")"
expect_same "installed files" "$expected_install" "$(files_below "$tmp/prefix")"
for tool in kavroconv kavroinspect kavropack; do
  [ -x "$tmp/prefix/bin/$tool" ] || fail "installed bin/$tool is not executable"
  check_gzipped "$tmp/prefix/share/man/man1/$tool.1.gz" "$source/man/$tool.1"
done
check_other_files "$tmp/prefix"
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
expect_same "Section" utils "$(field Section)"
# A maintainer as "Name <user@domain>", not on localhost, the one who signs the changelog.
maintainer=$(field Maintainer)
[[ $maintainer =~ ^[^\<\>]+\ \<[^@\<\>]+@([^@\<\>]+\.[a-z]+)\>$ ]] ||
  fail "Maintainer is not 'Name <address>' with a domain: $maintainer"
[ "${BASH_REMATCH[1]}" != localhost ] || fail "Maintainer's address is on localhost: $maintainer"
expect_same "Maintainer and changelog signer" "$maintainer" \
  "$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Maintainer)"
expect_same "version of the latest changelog entry and the project version" "$version" \
  "$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Version)"
[ -n "$(field Description)" ] || fail "the package has no Description"
# Depends: the package names, without version constraints.
depends=$(field Depends | tr ',' '\n' | sed 's/(.*)//; s/[[:space:]]//g; /^$/d')
for needed in libc6 libstdc++6 libsdl1.2debian libsdl-image1.2 zlib1g libpng16-16; do
  grep -qxF "$needed" <<<"$depends" || fail "Depends lacks $needed: $(field Depends)"
done

# Contents: exactly what cmake --install installs, below /usr, owned by root, with Debian's modes;
# every folder 0755.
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

# The unpacked package: the tools run and convert levels, the other files are ours.
dpkg-deb -x "$deb" "$tmp/root"
for tool in kavroconv kavroinspect kavropack; do
  check_gzipped "$tmp/root/usr/share/man/man1/$tool.1.gz" "$source/man/$tool.1"
done
check_other_files "$tmp/root/usr"
check_help "$tmp/root/usr/bin/kavroconv" '^kavroconv \[options\] <levelfile>'
check_help "$tmp/root/usr/bin/kavroinspect" '^Usage: kavroinspect'
check_help "$tmp/root/usr/bin/kavropack" '^Usage: kavropack'
check_tools_convert "$tmp/root/usr/bin" packaged

# The licence: the copyright file is in Debian's machine-readable format and holds LICENSE's text.
copyright="$source/packaging/copyright"
head -n1 "$copyright" | grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "packaging/copyright does not start with the Format line of the copyright format 1.0"
grep -qxF "Copyright (c) 2026 The kavroconv developers" "$source/LICENSE" ||
  fail "LICENSE lacks its copyright line"
# LICENSE's text from the permission notice on, and the same in the copyright file's Expat
# paragraph (indented by one space, with " ." for an empty line).
licence_text=$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE")
copyright_text=$(sed -n '/^License: Expat$/,/^$/p' "$copyright" | sed -n '/^ /{s/^ //; s/^\.$//; p}')
[ -n "$licence_text" ] || fail "LICENSE holds no MIT permission notice"
expect_same "the licence texts of LICENSE and packaging/copyright" "$licence_text" "$copyright_text"

# --- lintian, pedantic: no tag at any level but those that the overrides file explains. The
# hardening flags (cmake/hardening.cmake) are those of the optimised builds: a Debug build's
# tools are neither fortified (_FORTIFY_SOURCE needs optimisation) nor linked with -z now, and
# those two tags are no fault there.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
lintian_allowed=()
case $build_type in
  Release | RelWithDebInfo) ;;
  *) lintian_allowed=(--suppress-tags hardening-no-fortify-functions,hardening-no-bindnow) ;;
esac
if command -v lintian >/dev/null 2>&1; then
  status=0
  lintian --pedantic --display-info --display-experimental --fail-on error,warning,info,pedantic \
    "${lintian_allowed[@]}" "$deb" >"$tmp/lintian.out" 2>"$tmp/lintian.err" || status=$?
  # Tag lines start with a level letter (E, W, I, P, X; O for an overridden tag, N for notes).
  tags=$(grep -E '^[EWIPX]: ' "$tmp/lintian.out" || true)
  [ "$status" -eq 0 ] && [ -z "$tags" ] || fail "lintian finds (exit status $status):
$(cat "$tmp/lintian.out" "$tmp/lintian.err")"
else
  fail "lintian not found (scripts/install_deps.sh --test installs it)"
fi

package_files=$(sed 's|^|/|' <<<"$expected_deb")

# --- dpkg -i into a temporary root: the package installs, lists its files, its tools work there,
# and it removes cleanly, with nothing of the machine's own dpkg database or log touched. The
# libraries it depends on are the machine's, not the temporary root's: dpkg is told not to look.
root="$tmp/dpkg-root"
admin="$tmp/dpkg-admin"
mkdir -p "$root" "$admin/updates" "$admin/info" "$admin/triggers"
touch "$admin/status" "$admin/available"
local_dpkg() {
  dpkg --instdir="$root" --admindir="$admin" --log="$tmp/dpkg-root.log" --force-not-root \
    --force-depends "$@"
}
local_dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || fail "dpkg -i $(basename "$deb") into $root failed:
$(cat "$tmp/dpkg.log")"
dpkg-query --admindir="$admin" -W -f='${Status}' kavroconv | grep -qx "install ok installed" ||
  fail "after dpkg -i into $root, kavroconv is not installed there"
expect_same "files dpkg lists for the package installed into $root" "$package_files" \
  "$(dpkg-query --admindir="$admin" -L kavroconv |
     while read -r f; do [ -d "$root$f" ] || echo "$f"; done | LC_ALL=C sort)"
check_help "$root/usr/bin/kavroconv" '^kavroconv \[options\] <levelfile>'
check_help "$root/usr/bin/kavroinspect" '^Usage: kavroinspect'
check_help "$root/usr/bin/kavropack" '^Usage: kavropack'
check_tools_convert "$root/usr/bin" dpkg-installed
"$source/tests/package/completion_check.sh" "$root/usr/share/bash-completion/completions" ||
  fail "the bash completions dpkg installed into $root do not work"
local_dpkg --purge kavroconv >"$tmp/dpkg.log" 2>&1 || fail "dpkg --purge kavroconv in $root failed:
$(cat "$tmp/dpkg.log")"
for f in $package_files; do
  [ ! -e "$root$f" ] || fail "dpkg --purge kavroconv left $root$f behind"
done

# --- dpkg -i system-wide: the package installs there, its tools work, and it removes cleanly.
# That changes the machine, so only when asked for (KAVRO_PACKAGE_SYSTEM_INSTALL=1), only as
# root, only where neither the package nor any file of it is there already (nothing of someone's
# own is replaced and then removed), and the cleanup purges it again whatever happens.
present=
for f in $package_files; do
  [ ! -e "$f" ] || present+=" $f"
done
if [ "${KAVRO_PACKAGE_SYSTEM_INSTALL:-0}" != 1 ]; then
  echo "package_test: not installed system-wide (KAVRO_PACKAGE_SYSTEM_INSTALL=1 asks for it)"
elif [ "$(id -u)" -ne 0 ]; then
  echo "package_test: not root, so the package is not installed system-wide (dpkg -i skipped)"
elif dpkg-query -W -f='${Status}' kavroconv 2>/dev/null | grep -qv "not-installed"; then
  echo "package_test: a kavroconv package is on this machine already, so dpkg -i is skipped" \
       "($(dpkg-query -W -f='${Version} ${Status}' kavroconv))"
elif [ -n "$present" ]; then
  echo "package_test: files of the package are on this machine already, so dpkg -i is skipped:$present"
else
  # dpkg -i, waiting up to a minute for the dpkg lock while another installation holds it.
  for attempt in $(seq 12); do
    status=0
    installed=yes
    dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || status=$?
    [ "$status" -ne 0 ] && grep -q "lock.*another process" "$tmp/dpkg.log" || break
    installed=
    sleep 5
  done
  [ "$status" -eq 0 ] || fail "dpkg -i $(basename "$deb") failed:
$(cat "$tmp/dpkg.log")"
  dpkg-query -W -f='${Status}' kavroconv | grep -qx "install ok installed" ||
    fail "after dpkg -i, kavroconv is not installed: $(dpkg-query -W -f='${Status}' kavroconv)"
  expect_same "files dpkg lists for the installed package" "$package_files" \
    "$(dpkg -L kavroconv | while read -r f; do [ -d "$f" ] || echo "$f"; done | LC_ALL=C sort)"
  check_help /usr/bin/kavroconv '^kavroconv \[options\] <levelfile>'
  check_help /usr/bin/kavroinspect '^Usage: kavroinspect'
  check_help /usr/bin/kavropack '^Usage: kavropack'
  check_tools_convert /usr/bin installed
  "$source/tests/package/completion_check.sh" /usr/share/bash-completion/completions ||
    fail "the bash completions of the installed package do not work"
  dpkg -r kavroconv >"$tmp/dpkg.log" 2>&1 || fail "dpkg -r kavroconv failed:
$(cat "$tmp/dpkg.log")"
  for f in $package_files; do
    [ ! -e "$f" ] || fail "dpkg -r kavroconv left $f behind"
  done
  dpkg --purge kavroconv >"$tmp/dpkg.log" 2>&1 || fail "dpkg --purge kavroconv failed:
$(cat "$tmp/dpkg.log")"
  installed=
  echo "package_test: $(basename "$deb") installed with dpkg -i, its tools ran, and it was removed"
fi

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
