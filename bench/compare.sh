#!/usr/bin/env bash
# kavroconv beside its references, measured side by side: one table of medians and ratios.
#
# It builds the tools, the level generators and the benchmark programs (Release), draws levels
# of several sizes with our generators, and then, alternating the contenders run by run:
#   - the in-process passes (Google Benchmark, interleaved at random within one process): KCMAP
#     packing and reading against zlib's compress and uncompress alone on the same run codes,
#     the run passes, the Wings decoder, the TOU terrain, sbmp packing, and kavroinspect's
#     artwork check of a progressive scan bomb beside a sound picture of about its size;
#   - the start-up of kavroconv against an empty program linked with SDL and SDL_image;
#   - a Wings 999 x 999 conversion against ImageMagick's `convert in.pcx BMP3:out.bmp` of the
#     same picture (the PCX is made by ImageMagick from our BMP);
#   - every level in every mode, with its peak memory (GNU time) against 2 x (input + largest
#     output) + 10 MB, and batches of 100 levels in one process, both against `cat` of the inputs
#     and `cp` of every file the conversion writes, in as many files (a compact run writes the
#     separate files, packs them and removes them); the ratio to the final outputs alone is
#     shown beside.
# Times are wall-clock medians; the disk is the one the work folder is on.
#
# Usage: bench/compare.sh [-b BUILD] [-w WORK] [-r RUNS] [--baseline OTHER_BUILD] [--quick]
#   -b BUILD      build folder (default build/bench; configured and built as needed)
#   -w WORK       folder for the levels and the runs (default BUILD/compare; on the disk to measure)
#   -r RUNS       runs of each contender (default 7; 3 with --quick)
#   --baseline B  a build folder of other code (kavroconv, bench/kcmap_bench) timed beside this one
#   --quick       fewer sizes and runs, for a first look
# Needs cmake, a C compiler, sdl-config, GNU time and ImageMagick (scripts/install_deps.sh --test).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
work=
runs=
baseline=
quick=0
while [ $# -gt 0 ]; do
  case $1 in
    -b) build=$2; shift 2 ;;
    -w) work=$2; shift 2 ;;
    -r) runs=$2; shift 2 ;;
    --baseline) baseline=$(cd "$2" && pwd); shift 2 ;;
    --quick) quick=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "compare.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$runs" ] || runs=$([ $quick = 1 ] && echo 3 || echo 7)
mkdir -p "$build"
build=$(cd "$build" && pwd)
work=${work:-$build/compare}
mkdir -p "$work"
work=$(cd "$work" && pwd)

TIME=/usr/bin/time
CONVERT=${CONVERT:-$( [ -x /usr/bin/convert ] && echo /usr/bin/convert || command -v convert || true)}
for need in "$TIME" "$CONVERT"; do
  if [ -z "$need" ] || [ ! -x "$need" ]; then
    echo "compare.sh: needs GNU time and ImageMagick's convert (scripts/install_deps.sh --test)" >&2
    exit 1
  fi
done

echo "== building $build" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVRO_TOOLS=ON -DKAVRO_BENCH=ON -DKAVRO_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-6}" >/dev/null
kavroconv=$build/kavroconv
base_kavroconv=
[ -n "$baseline" ] && base_kavroconv=$baseline/kavroconv

# ---- levels, drawn by our generators ----
levels=$work/levels
mkdir -p "$levels"
tou_sizes=(1000 2000 4000 8000)
wings_sizes=(250 500 999)
[ $quick = 1 ] && tou_sizes=(1000 4000) && wings_sizes=(999)
echo "== drawing levels in $levels" >&2
for s in "${tou_sizes[@]}"; do
  [ -f "$levels/tou$s.tou" ] || "$build/tools/make_tou_example" "$levels/tou$s.tou" "$s" "$s"
done
for s in "${wings_sizes[@]}" 999; do
  [ -f "$levels/wings$s.wings" ] || "$build/tools/make_wings_example" "$levels/wings$s.wings" "$s" "$s"
done
[ -f "$levels/canyon.vw" ] || "$build/tools/make_vwing_example" "$levels/canyon.vw"

# An empty program linked with SDL and SDL_image: the start-up every SDL tool pays.
if [ ! -x "$work/empty_sdl" ]; then
  printf '%s\n' '#include <SDL.h>' '#include <SDL_image.h>' \
    'int main(int argc, char** argv) { (void)argv; if (argc > 99) { SDL_Init(0); IMG_Load(""); } return 0; }' \
    > "$work/empty_sdl.c"
  ${CC:-cc} -O2 $(sdl-config --cflags) "$work/empty_sdl.c" -o "$work/empty_sdl" $(sdl-config --libs) -lSDL_image
fi

# ---- measuring ----
runs_dir=$work/runs

# Milliseconds of wall-clock time of a shell command run in a folder, its output thrown away.
elapsed_ms() {
  local dir=$1 command=$2
  local start end
  start=$EPOCHREALTIME
  (cd "$dir" && eval "$command") >/dev/null 2>&1 || true
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", (e - s) * 1000 }'
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%.3f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# Peak resident memory in KiB of a command run in a folder, from GNU time.
peak_kib() {
  local dir=$1; shift
  (cd "$dir" && "$TIME" -v -o "$work/time.txt" "$@" >/dev/null 2>&1) || true
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt"
}

# Runs the contenders, given as NAME=SETUP_FUNCTION:COMMAND..., alternately (the order turns each
# run); sets the global array medians[NAME].
declare -A medians
contend() {
  local -a names=() setups=() commands=()
  local c
  for c in "$@"; do
    names+=("${c%%=*}")
    local rest=${c#*=}
    setups+=("${rest%%:*}")
    commands+=("${rest#*:}")
  done
  declare -A times=()
  local i k n=${#names[@]}
  for ((k = 0; k < n; k++)); do  # a first run of each, not counted, for the caches
    ${setups[$k]}
    elapsed_ms "$runs_dir" "${commands[$k]}" >/dev/null
  done
  for ((i = 0; i < runs; i++)); do
    for ((k = 0; k < n; k++)); do
      local j=$(((i % 2) ? n - 1 - k : k))
      ${setups[$j]}
      times[${names[$j]}]+=" $(elapsed_ms "$runs_dir" "${commands[$j]}")"
    done
  done
  for ((k = 0; k < n; k++)); do medians[${names[$k]}]=$(echo "${times[${names[$k]}]}" | median); done
}

rows=()
row() { rows+=("$(IFS='|'; echo "$*")"); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "–"; else printf "%.2f", a / b }'; }
fmt_ms() { awk -v v="$1" 'BEGIN { if (v == "") print "–"; else if (v < 10) printf "%.3f ms", v; else printf "%.1f ms", v }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# ---- in-process passes ----
echo "== in-process passes (Google Benchmark, $runs repetitions)" >&2
declare -A gb_ms gb_rate
# Reads the medians of a Google Benchmark program into gb_ms[PREFIX:NAME] and gb_rate (GB/s).
google_benchmark() {
  local prefix=$1 program=$2
  [ -x "$program" ] || return 0
  local line name
  while IFS=, read -r name _ real _ unit bytes _; do
    name=${name//\"/}
    case $name in *_median) ;; *) continue ;; esac
    name=${name%_median}
    gb_ms[$prefix:$name]=$(awk -v t="$real" -v u="$unit" 'BEGIN { f = u == "ns" ? 1e-6 : u == "us" ? 1e-3 : u == "s" ? 1e3 : 1; printf "%.4f", t * f }')
    gb_rate[$prefix:$name]=$(awk -v b="$bytes" 'BEGIN { if (b != "") printf "%.1f", b / 1e9 }')
  done < <("$program" --benchmark_repetitions="$runs" --benchmark_enable_random_interleaving=true \
             --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 --benchmark_format=csv 2>/dev/null)
}
best=$(grep -qw avx2 /proc/cpuinfo && echo 2 || echo 1)
google_benchmark new "$build/bench/kcmap_bench"
google_benchmark new "$build/bench/importers_bench"
google_benchmark new "$build/bench/sbmp_bench"
google_benchmark new "$build/bench/inspect_bench"
[ -n "$baseline" ] && google_benchmark base "$baseline/bench/kcmap_bench"
[ -n "$baseline" ] && google_benchmark base "$baseline/bench/inspect_bench"

# The baseline's time of a benchmark; its earlier program measured only the cave map (argument
# 0 here), with the best scan, under the name without arguments.
base_of() {
  local v=${gb_ms[base:$1]:-}
  case $1 in */0|*/0/$best) [ -n "$v" ] || v=${gb_ms[base:${1%%/*}]:-} ;; esac
  echo "$v"
}
gb_row() {  # PATH NAME [REFERENCE_LABEL REFERENCE_NAME GOAL]
  local path=$1 name=$2 ref_label=${3:-–} ref=${4:-} goal=${5:-}
  local ours=${gb_ms[new:$name]:-} theirs=${ref:+${gb_ms[new:$ref]:-}} rate=${gb_rate[new:$name]:-}
  local shown; shown=$(fmt_ms "$ours")
  [ -n "$rate" ] && shown="$shown ($rate GB/s)"
  local base; base=$(base_of "$name")
  row "$path" "$shown" "$ref_label" "$(fmt_ms "$theirs")" "$(ratio "$ours" "$theirs")" "${goal:-–}" "–" "–" \
      "$(fmt_ms "$base")" "$(ratio "$ours" "$base")"
}
gb_row "KCMAP pack, 4000² cave" "BM_PackKcmap/0" "zlib compress" "BM_ZlibCompress/0" "≤ 1.15"
gb_row "KCMAP load, 4000² cave" "BM_LoadKcmap/0" "zlib uncompress" "BM_ZlibUncompress/0" "≤ 2.0"
gb_row "KCMAP run coding, cave (best scan)" "BM_RunCoding/0/$best" "–" "" "≥ 10 GB/s"
gb_row "KCMAP run coding, cave (SSE2)" "BM_RunCoding/0/1"
gb_row "KCMAP run coding, cave (portable)" "BM_RunCoding/0/0"
gb_row "KCMAP run decoding, cave (best)" "BM_RunDecoding/0/$best" "–" "" "≥ 10 GB/s"
gb_row "KCMAP run decoding, cave (SSE2)" "BM_RunDecoding/0/1"
gb_row "KCMAP pack, 4000² random terrain" "BM_PackKcmap/1" "zlib compress" "BM_ZlibCompress/1"
gb_row "KCMAP load, 4000² random terrain" "BM_LoadKcmap/1" "zlib uncompress" "BM_ZlibUncompress/1"
gb_row "KCMAP run coding, random (best)" "BM_RunCoding/1/$best"
gb_row "KCMAP run decoding, random (best)" "BM_RunDecoding/1/$best"
gb_row "Wings decode, 999²" "BM_WingsDecode"
gb_row "TOU terrain to surface, 4000²" "BM_TouTerrainToSurface"
gb_row "TOU terrain to run codes, 4000²" "BM_TouTerrainToRunCodes"
gb_row "sbmp pack, TOU icon" "BM_PackSbmp/2"
gb_row "artwork check, 5 KB scan bomb (8000², 500 scans)" "BM_ExamineArtwork/0" "sound progressive 12 KB" "BM_ExamineArtwork/1" "≤ 1"

# ---- whole processes ----
nothing() { :; }
fresh_runs() { rm -rf "$runs_dir"; mkdir -p "$runs_dir"; }
fresh_runs

echo "== start-up" >&2
contend "ours=nothing:$kavroconv --version" "empty=nothing:$work/empty_sdl" \
  ${base_kavroconv:+"base=nothing:$base_kavroconv --version"}
row "start-up (kavroconv --version)" "$(fmt_ms "${medians[ours]}")" "empty SDL + SDL_image program" \
  "$(fmt_ms "${medians[empty]}")" "$(ratio "${medians[ours]}" "${medians[empty]}")" "≈ 1" "–" "–" \
  "$(fmt_ms "${medians[base]:-}")" "$(ratio "${medians[ours]}" "${medians[base]:-}")"

echo "== Wings 999² against ImageMagick" >&2
wings_in() { fresh_runs; cp "$levels/wings999.wings" "$runs_dir/level.wings"; }
wings_in
(cd "$runs_dir" && "$kavroconv" level.wings >/dev/null && "$CONVERT" level.kavro.bmp "$work/wings999.pcx")
convert_in() { fresh_runs; cp "$work/wings999.pcx" "$runs_dir/level.pcx"; }
unset 'medians[base]'
contend "ours=wings_in:$kavroconv level.wings" "convert=convert_in:$CONVERT level.pcx BMP3:out.bmp" \
  ${base_kavroconv:+"base=wings_in:$base_kavroconv level.wings"}
row "Wings 999² level, one process" "$(fmt_ms "${medians[ours]}")" "convert in.pcx BMP3:out.bmp" \
  "$(fmt_ms "${medians[convert]}")" "$(ratio "${medians[ours]}" "${medians[convert]}")" "≤ 0.35" "–" "–" \
  "$(fmt_ms "${medians[base]:-}")" "$(ratio "${medians[ours]}" "${medians[base]:-}")"

# The reference for whole conversions: `cat` reads every input, `cp` writes the files a
# conversion writes, each as a fresh file: every file written on the way (a compact run writes
# the separate files, packs them and removes them), and, shown beside, the final outputs only.
level_list=()
for s in "${tou_sizes[@]}"; do level_list+=("tou$s.tou"); done
for s in "${wings_sizes[@]}"; do level_list+=("wings$s.wings"); done
level_list+=("canyon.vw")
modes=("" "--kcmap" "--compact" "--compact --kcmap")
mode_name() { [ -z "$1" ] && echo "plain" || echo "${1//--/}"; }

written=$work/written  # every file a conversion writes
final=$work/final      # the files it leaves
reference_all() { cat "$runs_dir"/in/* >/dev/null && cp "$written"/* "$runs_dir/out/"; }
reference_final() { cat "$runs_dir"/in/* >/dev/null && cp "$final"/* "$runs_dir/out/"; }

# Converts the inputs of $runs_dir/in with the mode and copies what a run writes and leaves into
# $written and $final; the inputs are named by the glob $1.
collect_outputs() {
  local glob=$1 mode=$2
  rm -rf "$written" "$final" "$work/scratch"
  mkdir -p "$written" "$final" "$work/scratch"
  cp "$runs_dir"/in/* "$work/scratch/"
  (cd "$work/scratch" && "$kavroconv" $mode $glob >/dev/null)
  find "$work/scratch" -type f ! -name "$glob" -print0 | xargs -0 cp -t "$final/"
  cp "$final"/* "$written/"
  if [[ $mode == *--compact* ]]; then
    rm -rf "$work/scratch"; mkdir -p "$work/scratch"
    cp "$runs_dir"/in/* "$work/scratch/"
    (cd "$work/scratch" && "$kavroconv" ${mode//--compact/} $glob >/dev/null)
    find "$work/scratch" -type f ! -name "$glob" -print0 | xargs -0 cp -t "$written/"
  fi
  rm -rf "$work/scratch"
}

# Times kavroconv in the mode against both references (and the baseline); sets medians.
contend_conversion() {
  local setup=$1 mode=$2 glob=$3
  unset 'medians[base]'
  contend "ours=$setup:cd in && $kavroconv $mode $glob" "all=$setup:reference_all" \
    "final=$setup:reference_final" ${base_kavroconv:+"base=$setup:cd in && $base_kavroconv $mode $glob"}
}
reference_label() {
  echo "cat + cp of every file written (final outputs only: $(fmt_ms "${medians[final]}"), ratio $(ratio "${medians[ours]}" "${medians[final]}"))"
}

echo "== every level in every mode" >&2
for level in "${level_list[@]}"; do
  for mode in "${modes[@]}"; do
    one_in() { fresh_runs; mkdir -p "$runs_dir/in" "$runs_dir/out"; cp "$levels/$level" "$runs_dir/in/"; }
    one_in
    collect_outputs "$level" "$mode"
    input=$(stat -c %s "$levels/$level")
    largest=$(stat -c %s "$final"/* | sort -n | tail -1)
    bound=$(( (2 * (input + largest) + 10000000) / 1024 ))
    one_in
    peak=$(peak_kib "$runs_dir/in" "$kavroconv" $mode "$level")
    base_peak=
    if [ -n "$base_kavroconv" ]; then one_in; base_peak=$(peak_kib "$runs_dir/in" "$base_kavroconv" $mode "$level"); fi
    contend_conversion one_in "$mode" "$level"
    ok=$(awk -v p="$peak" -v b="$bound" 'BEGIN { print (p <= b ? "yes" : "NO") }')
    row "$level $(mode_name "$mode")" "$(fmt_ms "${medians[ours]}")" "$(reference_label)" "$(fmt_ms "${medians[all]}")" \
      "$(ratio "${medians[ours]}" "${medians[all]}")" "peak ≤ bound: $ok" "$(mib "$peak")${base_peak:+ (was $(mib "$base_peak"))}" \
      "$(mib "$bound")" "$(fmt_ms "${medians[base]:-}")" "$(ratio "${medians[ours]}" "${medians[base]:-}")"
  done
done

echo "== batches of 100 levels" >&2
batch_levels=(tou1000.tou wings999.wings canyon.vw)
batch_sources=$work/batch_sources
for level in "${batch_levels[@]}"; do
  ext=${level##*.}
  rm -rf "$batch_sources"; mkdir -p "$batch_sources"
  for i in $(seq -w 1 100); do cp "$levels/$level" "$batch_sources/l$i.$ext"; done
  for mode in "${modes[@]}"; do
    batch_in() { fresh_runs; mkdir -p "$runs_dir/in" "$runs_dir/out"; cp "$batch_sources"/* "$runs_dir/in/"; }
    batch_in
    collect_outputs "l*.$ext" "$mode"
    contend_conversion batch_in "$mode" "l*.$ext"
    row "100 × $level $(mode_name "$mode"), one process" "$(fmt_ms "${medians[ours]}")" "$(reference_label)" \
      "$(fmt_ms "${medians[all]}")" "$(ratio "${medians[ours]}" "${medians[all]}")" "≤ 3" "–" "–" \
      "$(fmt_ms "${medians[base]:-}")" "$(ratio "${medians[ours]}" "${medians[base]:-}")"
  done
done
rm -rf "$batch_sources" "$runs_dir" "$written" "$final"

# ---- the table ----
load=$(cut -d' ' -f1-3 /proc/loadavg)
echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $load (1, 5, 15 min) at the end; $runs runs each, medians; work folder on $(df -P "$work" | awk 'NR == 2 { print $1 }') ($(findmnt -n -o FSTYPE -T "$work" 2>/dev/null || echo '?'))."
echo
echo "| path | kavroconv | reference | reference time | ratio | goal | peak MiB | bound MiB | baseline | vs baseline |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for r in "${rows[@]}"; do echo "| ${r//|/ | } |"; done
