#!/usr/bin/env bash
# Makes the committed corpora (fuzz/corpus/NAME) small again from themselves and the working
# corpora that run_fuzzers.sh grows (FUZZ_RUNS_DIR/NAME/corpus), keeping their coverage:
#   1. the seeds (the files fuzz/make_corpus.py names; libFuzzer names the inputs it finds by
#      their SHA-1) stay as they are;
#   2. libFuzzer's set-cover merge over edges alone (-use_counters=0) adds the fewest inputs that
#      reach every edge the committed and the working corpus reach;
#   3. a plain merge adds, smallest first, those inputs of at most FILL_BYTES bytes (default
#      16384) that bring features (edges reached a different number of times) the others lack.
# Big inputs that only add features of step 3 stay out: most of the size of a grown corpus,
# little of what it reaches. The working corpus is left as it is.
# Prints one line per harness: files, KiB (apparent size) and the cov and ft of libFuzzer's first
# pass over the inputs, before (the committed and the working corpus together) and after.
# Ends with status 1 when fuzz/corpus is then bigger than LIMIT_KIB (default 20480) in all.
# Usage: [FUZZ_RUNS_DIR=DIR] [FILL_BYTES=N] [LIMIT_KIB=N] fuzz/minimise_corpus.sh BUILD_DIR [HARNESS...]
#   BUILD_DIR  a build made with -DKAVRO_FUZZ=ON (clang); harnesses are in BUILD_DIR/fuzz
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
if [ $# -gt 0 ]; then names=("$@"); else
  names=(); for f in "$build"/fuzz/*_fuzzer; do names+=("$(basename "$f")"); done
fi
runs=${FUZZ_RUNS_DIR:-$here/runs}
fill_bytes=${FILL_BYTES:-16384}
[ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
limits=(-timeout=30 -rss_limit_mb=4096)

# "cov ft" of libFuzzer's first pass over the folders.
replay() {  # HARNESS FOLDER...
  "$build/fuzz/$1" -runs=0 "${limits[@]}" "${@:2}" 2>&1 | grep -m1 'INITED' |
    sed -n 's/.*cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p'
}
# "files KiB" of the folders.
measure() {  # FOLDER...
  echo "$(find "$@" -type f | wc -l) $(du -s --apparent-size -c "$@" | tail -1 | cut -f1)"
}

set_cover=-set_cover_merge=1
"$build/fuzz/${names[0]}" -help=1 2>&1 | grep -q '^ *set_cover_merge' || set_cover=-merge=1
format='%-26s %6s %6s %8s %8s %6s %6s %6s %6s\n'
printf "$format" harness files: after KiB: after cov: after ft: after
for name in "${names[@]}"; do
  committed="$here/corpus/$name"
  sources=("$committed")
  [ -d "$runs/$name/corpus" ] && sources+=("$runs/$name/corpus")
  read -r files_before kib_before < <(measure "${sources[@]}")
  read -r cov_before ft_before < <(replay "$name" "${sources[@]}")
  out="$work/$name" pool="$work/$name.pool"
  mkdir -p "$out" "$pool"
  find "$committed" -maxdepth 1 -type f -regextype posix-extended ! -regex '.*/[0-9a-f]{40}' -exec cp {} "$out/" \;
  "$build/fuzz/$name" "$set_cover" -use_counters=0 "${limits[@]}" "$out" "${sources[@]}" \
    >"$work/$name.edges.log" 2>&1
  find "${sources[@]}" -type f -size -$((fill_bytes + 1))c -exec cp {} "$pool/" \;
  "$build/fuzz/$name" -merge=1 "${limits[@]}" "$out" "$pool" >"$work/$name.fill.log" 2>&1
  find "$committed" -maxdepth 1 -type f -delete
  cp "$out"/* "$committed/"
  read -r files_after kib_after < <(measure "$committed")
  read -r cov_after ft_after < <(replay "$name" "$committed")
  printf "$format" "$name" "$files_before" "$files_after" "$kib_before" "$kib_after" \
    "$cov_before" "$cov_after" "$ft_before" "$ft_after"
done
# The repository keeps at most LIMIT_KIB (default 20480, 20 MiB) of corpora in all.
total=$(du -s --apparent-size "$here/corpus" | cut -f1)
limit=${LIMIT_KIB:-20480}
echo "fuzz/corpus in all: $total KiB (at most $limit)"
if [ "$total" -gt "$limit" ]; then
  echo "fuzz/corpus is bigger than $limit KiB: run again with a smaller FILL_BYTES" >&2
  exit 1
fi
