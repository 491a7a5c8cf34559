#!/usr/bin/env bash
# The level maker's cycle on TOU levels that the generator draws in several sizes (widths that
# are and are not multiples of 4, one pixel, larger than the example), in both collision map
# formats: convert to a compact level, check it, unpack it, pack it again, and compare the
# entries; the preview of each is a PNG of the level's size.
# Usage: cycle_sizes_test.sh TOOL_DIR GENERATOR_DIR
set -euo pipefail
tools=$(cd "$1" && pwd)
generator=$(cd "$2" && pwd)/make_tou_example
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kavro_cycle.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "cycle_sizes_test: $*" >&2
  exit 1
}

for size in 600x400 1x1 37x23 1030x517; do
  for mode in bmp kcmap; do
    dir="$tmp/$size-$mode"
    mkdir -p "$dir/plain"
    cd "$dir"
    "$generator" "cave.tou" "$size"
    flags=(--compact)
    [ "$mode" = kcmap ] && flags+=(--kcmap)
    "$tools/kavroconv" "${flags[@]}" cave.tou >/dev/null || fail "$size $mode: kavroconv failed"
    "$tools/kavroinspect" --check cave.compact.lev || fail "$size $mode: the converted level is not sound"
    "$tools/kavroinspect" --check --unpack plain cave.compact.lev || fail "$size $mode: --unpack failed"
    "$tools/kavropack" plain/cave.kavro.lev >/dev/null || fail "$size $mode: kavropack failed"
    "$tools/kavroinspect" --check plain/cave.compact.lev plain || fail "$size $mode: the repacked level is not sound"
    "$tools/kavroinspect" --check --extract before cave.compact.lev
    "$tools/kavroinspect" --check --extract after plain/cave.compact.lev
    for entry in SETTINGS.settings ARTWORK.jpg COLLISION.$mode; do
      cmp -s "before/cave.$entry" "after/cave.$entry" || fail "$size $mode: $entry differs after the cycle"
    done
    "$tools/kavroinspect" --check --overlay --preview-dir previews cave.compact.lev plain/cave.kavro.lev ||
      fail "$size $mode: the previews failed"
    for png in previews/cave.png previews/cave-2.png; do
      got=$(/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); print("%dx%d" % im.size)' "$png")
      [ "$got" = "$size" ] || fail "$size $mode: $png is $got"
    done
  done
done
echo "cycle_sizes_test: every size and collision format goes through the cycle unchanged"
