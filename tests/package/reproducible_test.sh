#!/usr/bin/env bash
# Builds the .deb twice, from two copies of the source tree in folders of different names and
# depths, in build folders of different names, at different times, and checks that the two
# packages are the same bytes: with SOURCE_DATE_EPOCH set, every member is dated by it; without
# it, by the latest changelog entry.
# Usage: reproducible_test.sh SOURCE_DIR
# CMAKE and CPACK may name the programs to use (default: cmake and cpack on the PATH); JOBS the
# parallel build jobs (default 2).
set -euo pipefail

fail() {
  echo "reproducible_test: $*" >&2
  exit 1
}

[ $# -eq 1 ] || fail "usage: $0 SOURCE_DIR"
source=$(cd "$1" && pwd)
cmake=${CMAKE:-cmake}
cpack=${CPACK:-cpack}
jobs=${JOBS:-2}
unset DESTDIR

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kavro_reproducible.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The source tree as it is (tracked and untracked files, not what git ignores, such as build/).
copy_source() {  # destination
  mkdir -p "$1"
  if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$source" && git ls-files -z -co --exclude-standard | xargs -0 cp --parents -t "$1" 2>/dev/null) ||
      fail "copying the tracked files of $source failed"
  else
    (cd "$source" && tar --exclude=./build -cf - .) | (cd "$1" && tar -xf -)
  fi
}

# Configures, builds and packs one copy; prints the path of its .deb.
package() {  # source copy, build folder, package folder, SOURCE_DATE_EPOCH or ""
  local log="$3.log"
  mkdir -p "$3"
  {
    "$cmake" -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DKAVRO_TESTS=OFF &&
      "$cmake" --build "$2" -j"$jobs" &&
      if [ -n "$4" ]; then
        SOURCE_DATE_EPOCH=$4 "$cpack" -G DEB --config "$2/CPackConfig.cmake" -B "$3"
      else
        env -u SOURCE_DATE_EPOCH "$cpack" -G DEB --config "$2/CPackConfig.cmake" -B "$3"
      fi
  } >"$log" 2>&1 || fail "building the package in $2 failed:
$(tail -n 30 "$log")"
  local debs=("$3"/*.deb)
  [ -f "${debs[0]}" ] || fail "cpack made no .deb in $3"
  echo "${debs[0]}"
}

# The dates of the members of a package: of the ar members and of every file of its two tars.
member_dates() {  # deb
  local x="$tmp/members"
  rm -rf "$x" && mkdir "$x"
  (cd "$x" && ar x "$1")
  ar tv "$1" | awk '{ print $4, $5, $6, $7 }' | sort -u
  for t in "$x"/control.tar.* "$x"/data.tar.*; do
    tar --full-time -tvf "$t" | awk '{ print $4, $5 }'
  done | sort -u
}

copy_source "$tmp/a"
copy_source "$tmp/other/place/source-b"
epoch=1767225600  # 2026-01-01 00:00:00 UTC
deb_a=$(package "$tmp/a" "$tmp/a/build" "$tmp/pkg-a" "$epoch")
sleep 1  # the second build a different second
deb_b=$(package "$tmp/other/place/source-b" "$tmp/build-b-elsewhere" "$tmp/pkg-b" "$epoch")
cmp -s "$deb_a" "$deb_b" || {
  diffoscope_hint=
  command -v diffoscope >/dev/null || diffoscope_hint=" (diffoscope shows where)"
  fail "the two packages differ$diffoscope_hint: $(cmp "$deb_a" "$deb_b" 2>&1)"
}
dates=$(member_dates "$deb_a")
want_date=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d 00:00:00')
want_ar=$(TZ=UTC LC_ALL=C date -d "@$epoch" '+%b %e %H:%M %Y' | tr -s ' ')
[ "$(sed -n 1p <<<"$dates" | tr -s ' ')" = "$want_ar" ] ||
  fail "the ar members are not dated SOURCE_DATE_EPOCH ($want_ar): $(sed -n 1p <<<"$dates")"
[ "$(sed 1d <<<"$dates")" = "$want_date" ] ||
  fail "the package's files are not all dated SOURCE_DATE_EPOCH ($want_date):
$(sed 1d <<<"$dates")"

# Without SOURCE_DATE_EPOCH the date is that of the latest changelog entry.
changelog_epoch=$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Timestamp)
rm -rf "$tmp/pkg-b"
deb_c=$(package "$tmp/other/place/source-b" "$tmp/build-b-elsewhere" "$tmp/pkg-c" "")
changelog_date=$(TZ=UTC date -d "@$changelog_epoch" '+%Y-%m-%d %H:%M:%S')
[ "$(member_dates "$deb_c" | sed 1d)" = "$changelog_date" ] ||
  fail "without SOURCE_DATE_EPOCH the package's files are not dated by the changelog ($changelog_date):
$(member_dates "$deb_c" | sed 1d)"
echo "reproducible_test: two builds in different folders gave the same $(basename "$deb_a")"
