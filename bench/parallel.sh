#!/usr/bin/env bash
# Conversions side by side in one folder: LEVELS TOU levels of SIZE x SIZE (drawn by our
# make_tou_example, copied to c1.tou ... in one folder) converted by one kavroconv process against
# the same levels split over PROCS processes (`ls *.tou | xargs -n LEVELS/PROCS -P PROCS
# kavroconv`), in plain mode, with --kcmap and with --compact. The two contenders alternate run by
# run (the order swapped each run), the outputs are removed between runs, and the table gives the
# wall-clock medians and the ratio of the parallel run to the one process. The machine's load
# (uptime) is printed before and after: the figures mean something only with PROCS cores free.
#
# Usage: bench/parallel.sh [-r RUNS] [-n LEVELS] [-s SIZE] [-j PROCS] [-g MAKE_TOU_EXAMPLE]
#                          [-b BASELINE_KAVROCONV] KAVROCONV WORK
#   KAVROCONV   the kavroconv to time
#   WORK        a folder for the levels and the runs (made as needed; on the disk to measure)
#   -r RUNS     runs of each contender (default 7)
#   -n LEVELS   levels (default 400)   -s SIZE  their width and height (default 1000)
#   -j PROCS    parallel processes (default 8)
#   -g GEN      the level generator (default: tools/make_tou_example beside KAVROCONV)
#   -b OTHER    a kavroconv of other code, timed the same way, its runs alternating with these
set -euo pipefail

runs=7
levels=400
size=1000
procs=8
gen=
baseline=
while [ $# -gt 0 ]; do
  case $1 in
    -r) runs=$2; shift 2 ;;
    -n) levels=$2; shift 2 ;;
    -s) size=$2; shift 2 ;;
    -j) procs=$2; shift 2 ;;
    -g) gen=$2; shift 2 ;;
    -b) baseline=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "parallel.sh: unknown argument $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 2 ]; then
  echo "usage: bench/parallel.sh [-r RUNS] [-n LEVELS] [-s SIZE] [-j PROCS] [-g GEN] [-b OTHER] KAVROCONV WORK" >&2
  exit 2
fi
kavroconv=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
gen=${gen:-$(dirname "$kavroconv")/tools/make_tou_example}
mkdir -p "$2"
work=$(cd "$2" && pwd)/parallel
for need in "$kavroconv" "$gen" ${baseline:+"$baseline"}; do
  [ -x "$need" ] || { echo "parallel.sh: $need is not there" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/levels"
"$gen" "$work/source.tou" "$size" "$size"
for i in $(seq 1 "$levels"); do cp "$work/source.tou" "$work/levels/c$i.tou"; done
per_process=$(( (levels + procs - 1) / procs ))

# Removes every output of a run, so that each run starts from the inputs alone.
clean() { find "$work/levels" -mindepth 1 ! -name '*.tou' -delete; }

# Runs one contender in the level folder and prints its wall-clock time in seconds.
time_run() {  # TOOL MODE one|parallel
  local tool=$1 mode=$2 how=$3 start end
  clean
  start=$(date +%s%N)
  if [ "$how" = one ]; then
    (cd "$work/levels" && "$tool" $mode c*.tou >/dev/null)
  else
    (cd "$work/levels" && ls c*.tou | xargs -n "$per_process" -P "$procs" "$tool" $mode >/dev/null)
  fi
  end=$(date +%s%N)
  echo "scale=4; ($end - $start) / 1000000000" | bc
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load before: $(uptime)"
declare -A times
modes=("" "--kcmap" "--compact")
tools=(new)
[ -n "$baseline" ] && tools=(base new)
binary() { [ "$1" = new ] && echo "$kavroconv" || echo "$baseline"; }
for r in $(seq 1 "$runs"); do
  for m in "${modes[@]}"; do
    if [ $((r % 2)) = 1 ]; then order="one parallel"; else order="parallel one"; fi
    for t in "${tools[@]}"; do
      for how in $order; do times["$t/$m/$how"]+="$(time_run "$(binary "$t")" "$m" "$how") "; done
    done
  done
  tools=($(printf '%s\n' "${tools[@]}" | tac))  # the other code first next time
done
clean
echo "load after:  $(uptime)"

column_of() { tr ' ' '\n' <<<"${times[$1]}" | grep .; }
printf '\n%d levels of %dx%d in one folder, %d runs each, medians in seconds\n' "$levels" "$size" "$size" "$runs"
printf '%-6s %-10s %10s %14s %8s %16s\n' code mode "one" "xargs -P $procs" ratio "run ratios"
for t in base new; do
  [ -n "${times[$t/--kcmap/one]:-}" ] || continue
  for m in "${modes[@]}"; do
    one=$(column_of "$t/$m/one" | median)
    par=$(column_of "$t/$m/parallel" | median)
    # The smallest and largest ratio of one run's pair, beside the ratio of the medians.
    ratios=$(paste <(column_of "$t/$m/parallel") <(column_of "$t/$m/one") |
             awk '{ printf "%.3f\n", $1 / $2 }' | sort -n)
    printf '%-6s %-10s %10.3f %14.3f %8.3f %16s\n' "$t" "${m:-plain}" "$one" "$par" \
      "$(echo "scale=4; $par / $one" | bc)" "$(head -1 <<<"$ratios")-$(tail -1 <<<"$ratios")"
  done
done
