#!/usr/bin/env bash
# Rebuilds examples/ with the generator programs, or with --check compares what they make with
# the committed files.
# Usage: tools/make_examples.sh BUILD_DIR_WITH_GENERATORS [--check]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1
check=${2:-}
examples="$here/../examples"
# generator program -> example file
pairs=(
  "make_vwing_example canyon.vw"
  "make_wings_example lagoon.wings"
  "make_tou_example cave.tou"
)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for pair in "${pairs[@]}"; do
  set -- $pair
  if [ ! -x "$bin/$1" ]; then echo "$bin/$1: generator not built" >&2; status=1; continue; fi
  "$bin/$1" "$scratch/$2"
  if [ "$check" = "--check" ]; then
    if cmp "$scratch/$2" "$examples/$2"; then echo "$2: identical"; else echo "$2: differs"; status=1; fi
  else
    cp "$scratch/$2" "$examples/$2"
    echo "wrote examples/$2"
  fi
done
exit $status
