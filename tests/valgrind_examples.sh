#!/usr/bin/env bash
# Converts every example level in every mode under valgrind's memcheck, then runs kavroinspect
# over everything that was made (listing, check, JSON, extraction, preview) the same way: any
# invalid access, use of uninitialised memory or leak fails.
# Usage: tests/valgrind_examples.sh PATH_TO_KAVROCONV PATH_TO_KAVROINSPECT
set -euo pipefail
tool=$1
inspect=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
memcheck() {
  valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect "$@"
}
for mode in "" "--kcmap" "--compact" "--compact --kcmap"; do
  dir="$scratch/run${mode// /}"
  mkdir -p "$dir"
  cp "$here"/../examples/* "$dir/"
  (cd "$dir" && memcheck "$tool" $mode $(ls "$here/../examples"))
  echo "memcheck clean: kavroconv $mode"
done
made=$(cd "$scratch" && ls -d */*.compact.lev */*.kavro.kcmap */*.kavro.lev)
(cd "$scratch" && memcheck "$inspect" --json --extract "$scratch/entries" $made >/dev/null)
(cd "$scratch" && memcheck "$inspect" --check --preview "$scratch/preview.bmp" run--compact--kcmap/cave.compact.lev)
echo "memcheck clean: kavroinspect on $(echo $made | wc -w) files"
