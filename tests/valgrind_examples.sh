#!/usr/bin/env bash
# Converts every example level in every mode under valgrind's memcheck: any invalid access,
# use of uninitialised memory or leak fails.
# Usage: tests/valgrind_examples.sh PATH_TO_KAVROCONV
set -euo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for mode in "" "--kcmap" "--compact" "--compact --kcmap"; do
  dir="$scratch/run${mode// /}"
  mkdir -p "$dir"
  cp "$here"/../examples/* "$dir/"
  (cd "$dir" && valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
     --errors-for-leak-kinds=definite,indirect "$tool" $mode $(ls "$here/../examples"))
  echo "memcheck clean: kavroconv $mode"
done
