#!/usr/bin/env bash
# Runs two builds of the tools side by side on the example levels and compares everything they
# leave: every output file, standard output, standard error and the exit status. For a change
# that must not change what a user sees (a clean-up, a move of code).
#   kavroconv: every example in plain, --kcmap, --compact and --compact --kcmap, one at a time
#     and all at once with -o; a missing file, a folder, a FIFO, a cut level, --strict, usage
#   kavroinspect: listing, --json, --check, --check -v of every file made, a folder walk,
#     --extract, --unpack and --preview of each compact level, broken and missing files
#   kavropack: every plain level made, a missing one, --force on a level with a problem
# Usage: scripts/compare_outputs.sh OLD_BIN_DIR NEW_BIN_DIR
#   (each holding kavroconv, kavroinspect and kavropack, e.g. build/test)
# Exit status 0 when nothing differs; else 1, after diff's report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run NAME TOOL ARGS...: the tool's streams and status as files NAME.out/.err/.status.
run() {
  local name=$1 tool=$2
  shift 2
  local status=0
  "$bin/$tool" "$@" >"$results/$name.out" 2>"$results/$name.err" </dev/null || status=$?
  echo "$status" >"$results/$name.status"
}

cases() {  # in a fresh folder, with $bin set
  cp "$root"/examples/* .
  local examples
  examples=$(cd "$root/examples" && ls)
  for mode in plain kcmap compact compact-kcmap; do
    mkdir "$mode"
    cp "$root"/examples/* "$mode/"
    local options=()
    case $mode in
      kcmap) options=(--kcmap) ;;
      compact) options=(--compact) ;;
      compact-kcmap) options=(--compact --kcmap) ;;
    esac
    for e in $examples; do
      (cd "$mode" && run "conv-$mode-$e" kavroconv "${options[@]}" "$e")
    done
  done
  mkdir all
  # shellcheck disable=SC2086
  run conv-all kavroconv --strict -o all $examples
  run conv-missing kavroconv --strict missing.tou
  mkdir folder.tou && run conv-folder kavroconv --strict folder.tou
  mkfifo fifo.tou && run conv-fifo kavroconv --strict fifo.tou
  head -c 3000 cave.tou >cut.tou && run conv-cut kavroconv cut.tou
  run conv-usage kavroconv
  run conv-help kavroconv --help

  for f in plain/* kcmap/* compact/* compact-kcmap/* all/*; do
    case $f in *.vw | *.wings | *.tou) continue ;; esac
    local n=${f//\//-}
    run "list-$n" kavroinspect "$f"
    run "json-$n" kavroinspect --json "$f"
    run "check-$n" kavroinspect --check -v "$f"
  done
  run walk kavroinspect --check -v .
  for f in compact/*.compact.lev compact-kcmap/*.compact.lev; do
    local n=${f//\//-}
    run "extract-$n" kavroinspect --extract "x-$n" "$f"
    run "unpack-$n" kavroinspect --unpack "u-$n" "$f"
    run "preview-$n" kavroinspect --overlay --preview "p-$n.png" "$f"
  done
  head -c 5000 compact/cave.compact.lev >cut.compact.lev
  run inspect-cut kavroinspect --check cut.compact.lev
  run inspect-missing kavroinspect --check missing.compact.lev
  run inspect-usage kavroinspect

  for f in plain/*.kavro.lev kcmap/*.kavro.lev; do
    run "pack-${f//\//-}" kavropack "$f"
  done
  run pack-missing kavropack missing.kavro.lev
  sed 's/^collisionmap = .*/&\nname = x/' plain/cave.kavro.lev >plain/twice.kavro.lev
  run pack-force kavropack --force plain/twice.kavro.lev
  rm -f fifo.tou
}

for side in old new; do
  bin=${!side}
  results="$work/$side-streams"
  mkdir -p "$results" "$work/$side"
  (cd "$work/$side" && cases)
done
# The temporary folders' names differ; nothing else may.
status=0
diff -r "$work/old" "$work/new" || status=1
diff -r "$work/old-streams" "$work/new-streams" || status=1
files=$(find "$work/new" -type f | wc -l)
streams=$(find "$work/new-streams" -type f | wc -l)
if [ $status -eq 0 ]; then
  echo "compare_outputs: $files files and $streams streams the same"
fi
exit $status
