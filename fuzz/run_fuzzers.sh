#!/usr/bin/env bash
# Runs every harness in parallel for a given time and prints executions and findings per harness.
# Usage: [WORKERS=N] [FUZZ_RUNS_DIR=DIR] fuzz/run_fuzzers.sh BUILD_DIR SECONDS [HARNESS...]
#   BUILD_DIR  a build made with -DKAVRO_FUZZ=ON (clang); harnesses are in BUILD_DIR/fuzz
#   SECONDS    fuzzing time per harness (0: only replay the corpus and the kept crashers)
# Each harness starts from its committed seed corpus (fuzz/corpus/NAME) and grows a working
# corpus in fuzz/runs/NAME (not committed). Findings are written to fuzz/runs/NAME/findings/.
# WORKERS processes (default 1) fuzz each harness side by side on the same working corpus.
# Exit status 1 when any harness found something.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
if [ $# -gt 0 ]; then names=("$@"); else
  names=(); for f in "$build"/fuzz/*_fuzzer; do names+=("$(basename "$f")"); done
fi

workers=${WORKERS:-1}
runs=${FUZZ_RUNS_DIR:-$here/runs}
# The importer harnesses write their output files into a scratch folder: keep it in memory.
[ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
pids=()
for name in "${names[@]}"; do
  run="$runs/$name"
  mkdir -p "$run/corpus" "$run/findings"
  seeds=("$here/corpus/$name")
  [ -d "$here/../tests/data/crashers/$name" ] && seeds+=("$here/../tests/data/crashers/$name")
  rm -f "$run"/log.* "$run"/status.*
  rm -f "$run"/findings/*  # keep a finding by copying it to tests/data/crashers/NAME/
  for w in $(seq 1 "$workers"); do
    (
      cd "$run"
      if [ "$seconds" = 0 ]; then
        "$build/fuzz/$name" -runs=0 -artifact_prefix="$run/findings/" "${seeds[@]}" >"$run/log.$w" 2>&1
      else
        dict=()
        [ -f "$here/$name.dict" ] && dict=(-dict="$here/$name.dict")
        "$build/fuzz/$name" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=1 -artifact_prefix="$run/findings/" "$run/corpus" "${seeds[@]}" \
          >"$run/log.$w" 2>&1
      fi
      echo $? >"$run/status.$w"
    ) &
    pids+=($!)
    [ "$seconds" = 0 ] && break
  done
done
wait "${pids[@]}"

failed=0
printf '%-28s %14s %9s %8s\n' harness executions findings status
for name in "${names[@]}"; do
  run="$runs/$name"
  execs=0
  for log in "$run"/log.*; do
    n=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
    [ -n "$n" ] || n=$(grep -o 'Done [0-9]* runs' "$log" | grep -o '[0-9]*' | tail -1)
    execs=$((execs + ${n:-0}))
  done
  findings=$(find "$run/findings" -type f | wc -l)
  status=$(cat "$run"/status.* | sort -u | tr '\n' ' ')
  printf '%-28s %14s %9s %8s\n' "$name" "$execs" "$findings" "$status"
  if [ "$findings" -gt 0 ] || [ "$status" != "0 " ]; then
    failed=1
    echo "---- $name log (tail)"; tail -n 30 "$run"/log.*
  fi
done
exit $failed
