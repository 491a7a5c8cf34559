#!/usr/bin/env bash
# Runs every harness in parallel for a given time and prints, per harness, executions, speed,
# reach, coverage, findings and log size, in one table with a total line at the end.
# Usage: [WORKERS=N] [MAX_PROCS=N] [RUNS=N] [LOG_BYTES=N] [FUZZ_RUNS_DIR=DIR] [CAMPAIGN_LOG=FILE]
#        fuzz/run_fuzzers.sh BUILD_DIR SECONDS [HARNESS...]
#   BUILD_DIR  a build made with -DKAVRO_FUZZ=ON (clang); harnesses are in BUILD_DIR/fuzz
#   SECONDS    fuzzing time per harness (0: only replay the corpus and the kept crashers)
# Each harness starts from its committed corpus (fuzz/corpus/NAME: the seeds and a minimised
# corpus) and its kept crashers, and grows a working corpus in FUZZ_RUNS_DIR/NAME/corpus
# (default fuzz/runs, not committed; any folder outside the tree keeps it across checkouts), which
# every later run starts from too. fuzz/minimise_corpus.sh merges it back into fuzz/corpus
# (docs/corpora.md). Findings are written to FUZZ_RUNS_DIR/NAME/findings/.
# WORKERS processes (default 1) fuzz each harness side by side on the same working corpus;
# MAX_PROCS (default: all at once) caps how many fuzzer processes run at a time, the others
# waiting for a free slot. RUNS ends each process after that many executions, or when SECONDS
# have passed, whichever comes first.
# Logs are bounded: each harness keeps at most LOG_BYTES (default 1000000) of its fuzzers' output,
# the newest part, in fuzz/runs/NAME/log.W and log.W.old (W: the worker), however long it runs;
# log.W.bytes counts what was printed in all. The readers' own messages never get there (the
# harnesses give them to the library's null sink); what does is libFuzzer's progress and the
# sanitizers' reports.
# CAMPAIGN_LOG appends one line per harness to FILE, a row of the table in docs/fuzzing.md:
# date, harness, the last commits of the library code (src/) and of the harnesses (fuzz/) ("+"
# when there are changes not committed), seconds, processes, executions, exec/s, cov, ft,
# findings.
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
max_procs=${MAX_PROCS:-0}
runs_limit=()
[ -n "${RUNS:-}" ] && runs_limit=(-runs="$RUNS")
log_bytes=${LOG_BYTES:-1000000}
runs=${FUZZ_RUNS_DIR:-$here/runs}
# The importer harnesses write their output files into a scratch folder: keep it in memory.
[ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export KAVRO_FUZZ_REACH=1  # each harness prints its reach when it exits

# Copies standard input to FILE, keeping at most BYTES: when FILE would pass half of them it
# becomes FILE.old and a new FILE starts. Every line is flushed, so a killed run keeps its log.
# At the end FILE.bytes holds the number of bytes that came in.
bounded_log() {  # FILE BYTES
  awk -v file="$1" -v half=$(($2 / 2)) '
    {
      n = length($0) + 1
      total += n
      if (written > 0 && written + n > half) {
        close(file)
        system("mv -f \"" file "\" \"" file ".old\"")
        written = 0
      }
      print > file
      fflush(file)
      written += n
    }
    END { close(file); print total + 0 > (file ".bytes") }'
}

running=0
pids=()
for name in "${names[@]}"; do
  run="$runs/$name"
  mkdir -p "$run/corpus" "$run/findings"
  seeds=("$here/corpus/$name")
  [ -d "$here/../tests/data/crashers/$name" ] && seeds+=("$here/../tests/data/crashers/$name")
  rm -f "$run"/log.* "$run"/status.*
  rm -f "$run"/findings/*  # keep a finding by copying it to tests/data/crashers/NAME/
  for w in $(seq 1 "$workers"); do
    if [ "$max_procs" -gt 0 ] && [ "$running" -ge "$max_procs" ]; then
      wait -n
      running=$((running - 1))
    fi
    (
      cd "$run"
      if [ "$seconds" = 0 ]; then
        "$build/fuzz/$name" -runs=0 -artifact_prefix="$run/findings/" "${seeds[@]}" 2>&1 |
          bounded_log "$run/log.$w" "$log_bytes"
        status=${PIPESTATUS[0]}
      else
        dict=()
        [ -f "$here/$name.dict" ] && dict=(-dict="$here/$name.dict")
        # NAME.options: libFuzzer flags of that harness, one a line ("#" lines are comments).
        options=()
        [ -f "$here/$name.options" ] && mapfile -t options < <(grep -v '^[[:space:]]*\(#\|$\)' "$here/$name.options")
        "$build/fuzz/$name" "${dict[@]}" "${options[@]}" "${runs_limit[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=1 -artifact_prefix="$run/findings/" "$run/corpus" "${seeds[@]}" 2>&1 |
          bounded_log "$run/log.$w" "$((log_bytes / workers))"
        status=${PIPESTATUS[0]}
      fi
      echo "$status" >"$run/status.$w"
    ) &
    pids+=($!)
    running=$((running + 1))
    [ "$seconds" = 0 ] && break
  done
done
wait "${pids[@]}"

# The last number after `key` in the files, or nothing.
last_number() {  # KEY FILE...
  cat "${@:2}" 2>/dev/null | grep -o "$1 *[0-9.]*" | grep -o '[0-9.]*$' | tail -1
}

failed=0
# The last commit that changed the paths, "+" when they have changes not committed.
last_commit() {  # PATHSPEC...
  local c
  c=$(git -C "$here/.." log -1 --format=%h -- "$@" 2>/dev/null)
  [ -n "$(git -C "$here/.." status --porcelain -- "$@" 2>/dev/null)" ] && c="$c+"
  echo "${c:-unknown}"
}
library=$(last_commit src)
# The harnesses' code: fuzz/ without its corpora, nor the campaign record that stood there
# (fuzz/campaigns.md, now in docs/fuzzing.md), so its commits are no change of the harnesses.
harnesses=$(last_commit fuzz ':(exclude)fuzz/corpus' ':(exclude)fuzz/campaigns.md')
today=$(date -u +%Y-%m-%d)
format='%-26s %12s %8s %26s %6s %7s %6s %7s %8s %s\n'
rows=()
tails=()
total_execs=0 total_speed=0 total_findings=0
for name in "${names[@]}"; do
  run="$runs/$name"
  execs=0 speed=0 reached=0 inputs=0 cov=0 ft=0 printed=0 kept=0
  for log in "$run"/log.*; do
    case "$log" in *.old | *.bytes) continue ;; esac
    n=$(last_number 'stat::number_of_executed_units:' "$log")
    [ -n "$n" ] || n=$(cat "$log" | grep -o 'Done [0-9]* runs' | grep -o '[0-9]*' | tail -1)
    execs=$((execs + ${n:-0}))
    s=$(last_number 'stat::average_exec_per_sec:' "$log")
    speed=$((speed + ${s:-0}))
    line=$(cat "$log.old" "$log" 2>/dev/null | grep 'kavro-fuzz reach:' | tail -1)
    r=$(echo "$line" | sed -n 's/.*reach: \([0-9]*\) of \([0-9]*\) .*/\1/p')
    i=$(echo "$line" | sed -n 's/.*reach: \([0-9]*\) of \([0-9]*\) .*/\2/p')
    reached=$((reached + ${r:-0}))
    inputs=$((inputs + ${i:-0}))
    c=$(last_number 'cov:' "$log.old" "$log")
    f=$(last_number 'ft:' "$log.old" "$log")
    [ "${c:-0}" -gt "$cov" ] && cov=$c
    [ "${f:-0}" -gt "$ft" ] && ft=$f
    printed=$((printed + $(cat "$log.bytes" 2>/dev/null || echo 0)))
    kept=$((kept + $(cat "$log" "$log.old" 2>/dev/null | wc -c)))
  done
  if [ "$inputs" -gt 0 ]; then
    share=$(awk -v r="$reached" -v i="$inputs" 'BEGIN { printf "%.1f %%", 100 * r / i }')
  else
    share="-"
  fi
  findings=$(find "$run/findings" -type f | wc -l)
  status=$(cat "$run"/status.* 2>/dev/null | sort -u | tr '\n' ' ')
  rows+=("$(printf "$format" "$name" "$execs" "$speed" "$share of $inputs" "$cov" "$ft" "$findings" \
    "$((kept / 1000))" "$((printed / 1000))" "$status")")
  total_execs=$((total_execs + execs))
  total_speed=$((total_speed + speed))
  total_findings=$((total_findings + findings))
  if [ -n "${CAMPAIGN_LOG:-}" ]; then
    echo "| $today | $name | $library | $harnesses | $seconds | $workers | $execs | $speed | $cov | $ft | $findings |" \
      >>"$CAMPAIGN_LOG"
  fi
  if [ "$findings" -gt 0 ] || [ "$status" != "0 " ]; then
    failed=1
    tails+=("---- $name: findings in $run/findings/, log tail:")
    for log in "$run"/log.*; do
      case "$log" in *.old | *.bytes) ;; *) tails+=("$(tail -n 30 "$log")") ;; esac
    done
  fi
done
# The logs of the harnesses that found something first, then the table, so that it ends the output.
for t in "${tails[@]}"; do printf '%s\n' "$t"; done
echo "== campaign: ${#names[@]} harnesses, $seconds s each, $workers process(es) each, library $library, harnesses $harnesses"
printf "$format" harness executions exec/s reach cov ft finds log_kB printed status
for r in "${rows[@]}"; do printf '%s\n' "$r"; done
printf "$format" total "$total_execs" "$total_speed" "" "" "" "$total_findings" "" "" ""
exit $failed
