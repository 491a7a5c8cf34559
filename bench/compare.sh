#!/usr/bin/env bash
# kavroconv beside its references, measured side by side: one table of medians and ratios.
#
# It builds the tools, the level generators and the benchmark programs (Release), draws levels
# of several sizes with our generators, and then, alternating the contenders run by run:
#   - the in-process passes (Google Benchmark, interleaved at random within one process, the
#     programs of this build and of the baseline taking turns run by run): KCMAP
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
#     shown beside;
#   - kavroinspect over many compact 1000 x 1000 TOU levels in one process (made by
#     make_tou_example and `kavroconv --compact`, one set with BMP maps and one with --kcmap):
#     --check, the listing, --json, --unpack, --preview-dir and (on a tenth of them, no goal)
#     --overlay --preview-dir, each against `jpeginfo -c` of the same artworks (extracted once);
#   - kavroinspect --html, a gallery of the same 1000 compact levels (a fresh folder each run),
#     against `kavroinspect --check --preview-dir` of them;
#   - one 16000 x 16000 compact level (BMP and KCMAP map): --check and the listing against
#     `jpeginfo -c` of its artwork, with their peak memory against jpeginfo's peak (the decoder's
#     need) + the map once (width x height bytes) + 16 MB;
#   - kavropack of plain levels (--unpack of the compact ones) against `kavroinspect --check` of
#     them plus `kavroconv --compact` of their TOU files (kavroconv alone shown beside): a loop
#     of 20 single runs, and batches of 40, 200 and 1000 in one process, BMP and KCMAP maps;
#   - 400 of the 1000 x 1000 TOU levels in one folder converted by `xargs -n 50 -P 8` against one
#     process, plain, --kcmap and --compact, each run's outputs counted (bench/parallel.sh,
#     when it exists, makes these rows instead: see the comment at their section).
# Times are wall-clock medians; the disk is the one the work folder is on. The drawn levels and
# the sets made from them are kept in WORK/levels and WORK/many-N for the next run.
#
# Usage: bench/compare.sh [-b BUILD] [-w WORK] [-r RUNS] [--baseline OTHER_BUILD] [--quick]
#                         [--levels N] [--only PATTERN]
#   -b BUILD      build folder (default build/bench; configured and built as needed)
#   -w WORK       folder for the levels and the runs (default BUILD/compare; on the disk to measure)
#   -r RUNS       runs of each contender (default 7; 3 with --quick)
#   --baseline B  a build folder of other code timed beside this one (its kavroconv,
#                 kavroinspect, kavropack, bench/kcmap_bench and bench/inspect_bench)
#   --quick       fewer sizes and runs, for a first look (200 levels in the sets of many)
#   --levels N    levels in the sets of many compact levels (default 1000)
#   --only P      only the sections whose whole name the extended regular expression P matches:
#                 passes, startup, wings, levels, batches, inspect, gallery, big, pack,
#                 parallel
#                 (for example --only 'inspect|big')
# A full run takes about 25 minutes on 15 cores (the rows over 1000 levels 20 of them; the first
# run also draws the levels and makes the sets, 2 minutes more), --quick about 5; --baseline
# adds the other build's runs to each row.
# Needs cmake, a C compiler, sdl-config, GNU time, ImageMagick and jpeginfo
# (scripts/install_deps.sh --test).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
work=
runs=
baseline=
quick=0
only=
many_count=
while [ $# -gt 0 ]; do
  case $1 in
    -b) build=$2; shift 2 ;;
    -w) work=$2; shift 2 ;;
    -r) runs=$2; shift 2 ;;
    --baseline) baseline=$(cd "$2" && pwd); shift 2 ;;
    --quick) quick=1; shift ;;
    --levels) many_count=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "compare.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$runs" ] || runs=$([ $quick = 1 ] && echo 3 || echo 7)
[ -n "$many_count" ] || many_count=$([ $quick = 1 ] && echo 200 || echo 1000)
case $many_count in ''|*[!0-9]*|0) echo "compare.sh: --levels needs a positive number" >&2; exit 2 ;; esac
# Whether the section is to run (--only).
want() { [ -z "$only" ] || [[ $1 =~ ^($only)$ ]]; }
started=$EPOCHSECONDS
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== $(date -u '+%F %T') UTC, $(nproc) cores, at the start: $(uptime)" >&2
mkdir -p "$build"
build=$(cd "$build" && pwd)
work=${work:-$build/compare}
mkdir -p "$work"
work=$(cd "$work" && pwd)

TIME=/usr/bin/time
CONVERT=${CONVERT:-$( [ -x /usr/bin/convert ] && echo /usr/bin/convert || command -v convert || true)}
JPEGINFO=${JPEGINFO:-$(command -v jpeginfo || true)}
for need in "$TIME" "$CONVERT" "$JPEGINFO"; do
  if [ -z "$need" ] || [ ! -x "$need" ]; then
    echo "compare.sh: needs GNU time, ImageMagick's convert and jpeginfo (scripts/install_deps.sh --test)" >&2
    exit 1
  fi
done

echo "== building $build" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVRO_TOOLS=ON -DKAVRO_BENCH=ON -DKAVRO_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-6}" >/dev/null
kavroconv=$build/kavroconv
kavroinspect=$build/kavroinspect
kavropack=$build/kavropack
base_kavroconv='' base_kavroinspect='' base_kavropack=''
if [ -n "$baseline" ]; then
  base_kavroconv=$baseline/kavroconv
  [ -x "$baseline/kavroinspect" ] && base_kavroinspect=$baseline/kavroinspect
  [ -x "$baseline/kavropack" ] && base_kavropack=$baseline/kavropack
fi

# ---- levels, drawn by our generators ----
levels=$work/levels
mkdir -p "$levels"
tou_sizes=(1000 2000 4000 8000)
wings_sizes=(250 500 999)
[ $quick = 1 ] && tou_sizes=(1000 4000) && wings_sizes=(999)
# Draws a level once into $levels (kept for the next run): draw KIND SIZE, KIND tou or wings.
draw() {
  local kind=$1 size=$2 file=$levels/$1$2.$1
  [ -f "$file" ] && return 0
  echo "== drawing $file" >&2
  "$build/tools/make_${kind}_example" "$file.part" "$size" "$size"
  mv "$file.part" "$file"
}
if want levels || want batches || want wings; then
  for s in "${tou_sizes[@]}"; do draw tou "$s"; done
  for s in "${wings_sizes[@]}" 999; do draw wings "$s"; done
  [ -f "$levels/canyon.vw" ] || "$build/tools/make_vwing_example" "$levels/canyon.vw"
fi

# An empty program linked with SDL and SDL_image: the start-up every SDL tool pays.
if want startup && [ ! -x "$work/empty_sdl" ]; then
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
  # The smallest ratio of a run to the baseline's run of the same round: ours to base, and X to
  # baseX.
  smallest=()
  for ((k = 0; k < n; k++)); do
    local name=${names[$k]} other=
    if [ "$name" = ours ]; then other=base; else other=base$name; fi
    [ -n "${times[$other]:-}" ] || continue
    smallest[$name]=$(paste -d' ' <(echo "${times[$name]}" | tr ' ' '\n' | grep .) \
                                  <(echo "${times[$other]}" | tr ' ' '\n' | grep .) |
                      awk '$2 > 0 { r = $1 / $2; if (m == "" || r < m) m = r } END { if (m != "") printf "%.2f", m }')
  done
}

rows=()
row() { rows+=("$(IFS='|'; echo "$*")"); }
declare -A smallest=()
# The ratio of our median to the baseline's, and the smallest ratio of one round, as
# "1.03 (smallest 0.97)": the baseline is no faster when either is at most 1.05 and 1.0.
vs_baseline() {
  local r
  r=$(ratio "${medians[$1]}" "${medians[$2]:-}")
  if [ "$r" != "–" ] && [ -n "${smallest[$1]:-}" ]; then echo "$r (smallest ${smallest[$1]})"; else echo "$r"; fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "–"; else printf "%.2f", a / b }'; }
fmt_ms() { awk -v v="$1" 'BEGIN { if (v == "") print "–"; else if (v < 10) printf "%.3f ms", v; else printf "%.1f ms", v }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# ---- in-process passes ----
if want passes; then
  echo "== in-process passes (Google Benchmark, $runs runs of each program in turns)" >&2
  declare -A gb_ms gb_rate gb_all
  # Adds one run of a Google Benchmark program to gb_all[PREFIX:NAME] (times in ms, one a run)
  # and its rate to gb_rate (GB/s).
  google_benchmark() {
    local prefix=$1 program=$2
    [ -x "$program" ] || return 0
    local line name
    while IFS=, read -r name _ real _ unit bytes _; do
      name=${name//\"/}
      case $name in name|*_mean|*_median|*_stddev|*_cv) continue ;; esac
      gb_all[$prefix:$name]+="$(awk -v t="$real" -v u="$unit" 'BEGIN { f = u == "ns" ? 1e-6 : u == "us" ? 1e-3 : u == "s" ? 1e3 : 1; printf "%.4f", t * f }') "
      gb_rate[$prefix:$name]=$(awk -v b="$bytes" 'BEGIN { if (b != "") printf "%.1f", b / 1e9 }')
    # A warm-up first: a benchmark's first call (page faults of its buffers) is not timed.
    done < <("$program" --benchmark_enable_random_interleaving=true --benchmark_min_warmup_time=0.1 \
               --benchmark_min_time=0.2 --benchmark_format=csv 2>/dev/null)
  }
  best=$(grep -qw avx2 /proc/cpuinfo && echo 2 || echo 1)
  # The programs of this build and of the baseline take turns, run by run (the order swapped
  # each run), so that the machine's drift over the minutes weighs on both alike.
  for r in $(seq 1 "$runs"); do
    sides=(new base)
    [ $((r % 2)) = 0 ] && sides=(base new)
    for side in "${sides[@]}"; do
      if [ "$side" = new ]; then
        for program in kcmap_bench importers_bench sbmp_bench inspect_bench; do
          google_benchmark new "$build/bench/$program"
        done
      elif [ -n "$baseline" ]; then
        google_benchmark base "$baseline/bench/kcmap_bench"
        google_benchmark base "$baseline/bench/inspect_bench"
      fi
    done
  done
  for key in "${!gb_all[@]}"; do
    gb_ms[$key]=$(tr ' ' '\n' <<<"${gb_all[$key]}" | grep . | sort -g |
                  awk '{ v[NR] = $1 } END { printf "%.4f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }')
  done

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
fi
# ---- whole processes ----
nothing() { :; }
fresh_runs() { rm -rf "$runs_dir"; mkdir -p "$runs_dir"; }
fresh_runs

if want startup; then
  echo "== start-up" >&2
  contend "ours=nothing:$kavroconv --version" "empty=nothing:$work/empty_sdl" \
    ${base_kavroconv:+"base=nothing:$base_kavroconv --version"}
  row "start-up (kavroconv --version)" "$(fmt_ms "${medians[ours]}")" "empty SDL + SDL_image program" \
    "$(fmt_ms "${medians[empty]}")" "$(ratio "${medians[ours]}" "${medians[empty]}")" "≈ 1" "–" "–" \
    "$(fmt_ms "${medians[base]:-}")" "$(vs_baseline ours base)"
fi
if want wings; then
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
    "$(fmt_ms "${medians[base]:-}")" "$(vs_baseline ours base)"
fi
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

if want levels; then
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
        "$(mib "$bound")" "$(fmt_ms "${medians[base]:-}")" "$(vs_baseline ours base)"
    done
  done
fi
if want batches; then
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
        "$(fmt_ms "${medians[base]:-}")" "$(vs_baseline ours base)"
    done
  done
fi
rm -rf "${batch_sources:-}" "$written" "$final"

# ---- the level maker's tools, over many levels ----
# A contender's command names files through these: quoted for the eval of elapsed_ms.
q() { printf '%q' "$1"; }
# The names DIR/lNNNN SUFFIX for the levels FROM to TO, quoted, on one line.
names() {
  local dir; dir=$(q "$1")
  local i
  for ((i = $3; i <= $4; i++)); do printf '%s/l%04d%s ' "$dir" "$i" "$2"; done
}
# Sets medians for OURS against PEER (shell commands), and the baseline's command when it is
# given: contend_peer SETUP OURS PEER [BASE].
contend_peer() {
  medians=()
  contend "ours=$1:$2" "peer=$1:$3" ${4:+"base=$1:$4"}
}
# Whether a median ratio meets a goal "≤ x" (or "≥ x"): "≤ 1.3: yes".
goal_met() {
  local value=$1 goal=$2
  [ -n "$goal" ] && [ "$value" != "–" ] || { echo "${goal:-–}"; return; }
  awk -v v="$value" -v g="$goal" 'BEGIN { n = g; sub(/^[^0-9]*/, "", n)
    ok = (g ~ /^≥/) ? v >= n : v <= n; printf "%s: %s", g, ok ? "yes" : "NO" }'
}
# A row of the medians of contend_peer: peer_row PATH PEER_LABEL GOAL [PEAK BOUND BASE_PEAK].
peer_row() {
  local r; r=$(ratio "${medians[ours]}" "${medians[peer]}")
  local peak=– bound=–
  [ -n "${4:-}" ] && peak="$(mib "$4")${6:+ (was $(mib "$6"))}"
  [ -n "${5:-}" ] && bound=$(mib "$5")
  row "$1" "$(fmt_ms "${medians[ours]}")" "$2" "$(fmt_ms "${medians[peer]}")" "$r" "$(goal_met "$r" "$3")" \
    "$peak" "$bound" \
    "$(fmt_ms "${medians[base]:-}")" "$(vs_baseline ours base)"
}

many=$work/many-$many_count       # kept for the next run, each set with a mark when complete
many_tou=$many/tou                # lNNNN.tou: copies of the one 1000² level (the drawing is fixed)
kinds=(bmp kcmap)
kind_mode() { [ "$1" = kcmap ] && echo "--compact --kcmap" || echo "--compact"; }
# Makes the set $many/NAME with the command (run in the set's folder) unless it is complete.
make_set() {
  local name=$1 command=$2
  [ -f "$many/$name/.complete" ] && return 0
  echo "== making $many/$name" >&2
  rm -rf "${many:?}/$name"; mkdir -p "$many/$name"
  (cd "$many/$name" && eval "$command") >/dev/null
  touch "$many/$name/.complete"
}
# The sets of many levels: TOU copies, compact levels of each kind, their artworks (from
# --extract, only the pictures kept) and plain levels (from --unpack).
many_sets() {
  draw tou 1000
  local count
  make_set tou "for ((i = 1; i <= many_count; i++)); do cp $(q "$levels/tou1000.tou") \$(printf 'l%04d.tou' \$i); done"
  for kind in "${kinds[@]}"; do
    make_set "compact-$kind" "$kavroconv $(kind_mode "$kind") -o . $(q "$many_tou")/l*.tou"
    make_set "art-$kind" "$kavroinspect --extract x $(q "$many/compact-$kind")/l*.compact.lev && mv x/*.ARTWORK.jpg . && rm -rf x"
    make_set "plain-$kind" "$kavroinspect --unpack . $(q "$many/compact-$kind")/l*.compact.lev"
    for set in "compact-$kind" "art-$kind" "plain-$kind"; do
      count=$(find "$many/$set" -name 'l*' | wc -l)
      if [ "$count" -lt "$many_count" ]; then
        echo "compare.sh: $many/$set holds $count files for $many_count levels" >&2
        exit 1
      fi
    done
  done
}
if want inspect || want gallery || want pack || want parallel; then many_sets; fi

clean_out() { fresh_runs; mkdir -p "$runs_dir/out"; }
if want inspect; then
  inspect_goals=("--check|≤ 1.3" "|≤ 1.4" "--json|≤ 1.4" "--unpack out|≤ 1.5" "--preview-dir out|≤ 2.5" "--overlay --preview-dir out|")
  for kind in "${kinds[@]}"; do
    for entry in "${inspect_goals[@]}"; do
      options=${entry%%|*} goal=${entry#*|}
      count=$many_count
      # The blended picture's PNG takes its zlib time: a tenth of the levels, reported only.
      [[ $options == *--overlay* ]] && count=$(( (many_count + 9) / 10 ))
      echo "== kavroinspect ${options:-(listing)} of $count compact levels ($kind)" >&2
      files=$(names "$many/compact-$kind" .compact.lev 1 "$count")
      contend_peer clean_out "$kavroinspect $options $files" "$JPEGINFO -c $(names "$many/art-$kind" .ARTWORK.jpg 1 "$count")" \
        ${base_kavroinspect:+"$base_kavroinspect $options $files"}
      shown=${options/ out/ DIR}
      peer_row "kavroinspect ${shown:-(listing)}, $count compact tou1000 ($kind), one process" \
        "jpeginfo -c of their artworks" "$goal"
    done
  done
fi

# ---- the gallery against the check and the previews it builds on ----
# Each run writes a new gallery into a folder that is not there yet; the peer checks the same
# files and draws their terrain previews. The baseline is not timed: it may have no --html.
if want gallery; then
  for kind in "${kinds[@]}"; do
    echo "== kavroinspect --html of $many_count compact levels ($kind)" >&2
    files=$(names "$many/compact-$kind" .compact.lev 1 "$many_count")
    contend_peer clean_out "$kavroinspect --html out/gallery $files" "$kavroinspect --check --preview-dir out $files"
    peer_row "kavroinspect --html DIR, $many_count compact tou1000 ($kind), one process" \
      "kavroinspect --check --preview-dir of them" "≤ 2"
  done
fi

# ---- one large level ----
if want big; then
  big_size=16000 big_pixels=268435456
  draw tou "$big_size"
  big=$work/big
  for kind in "${kinds[@]}"; do
    level=$big/$kind/l.compact.lev art=$big/$kind/l.ARTWORK.jpg
    if [ ! -f "$art" ]; then
      echo "== making $level" >&2
      rm -rf "${big:?}/$kind"; mkdir -p "$big/$kind"
      # shellcheck disable=SC2046  # the mode's options
      (cd "$big/$kind" && cp "$levels/tou$big_size.tou" l.tou && "$kavroconv" $(kind_mode "$kind") l.tou >/dev/null && rm l.tou &&
        "$kavroinspect" --max-pixels $big_pixels --extract x l.compact.lev >/dev/null && mv x/l.ARTWORK.jpg . && rm -rf x)
    fi
    peer_peak=$(peak_kib "$big/$kind" "$JPEGINFO" -c "$art")
    # The bound: the decoder's own need (jpeginfo's peak), the map once (a byte a pixel) and 16 MB.
    bound=$(( peer_peak + (big_size * big_size + 16000000) / 1024 ))
    for options in "--check" ""; do
      goal=$([ -n "$options" ] && echo "≤ 1.3" || echo "≤ 1.4")
      peak=$(peak_kib "$big/$kind" "$kavroinspect" --max-pixels $big_pixels $options "$level")
      base_peak=
      [ -n "$base_kavroinspect" ] && base_peak=$(peak_kib "$big/$kind" "$base_kavroinspect" --max-pixels $big_pixels $options "$level")
      echo "== kavroinspect ${options:-(listing)} of $level" >&2
      contend_peer nothing "$kavroinspect --max-pixels $big_pixels $options $(q "$level")" "$JPEGINFO -c $(q "$art")" \
        ${base_kavroinspect:+"$base_kavroinspect --max-pixels $big_pixels $options $(q "$level")"}
      ok=$(awk -v p="$peak" -v b="$bound" 'BEGIN { print (p <= b ? "yes" : "NO") }')
      peer_row "kavroinspect ${options:-(listing)}, compact tou$big_size ($kind), peak ≤ bound: $ok" \
        "jpeginfo -c of its artwork (peak $(mib "$peer_peak") MiB)" "$goal" "$peak" "$bound" "$base_peak"
    done
  done
fi

# ---- kavropack against the check and the conversion it stands for ----
if want pack; then
  for kind in "${kinds[@]}"; do
    plain=$many/plain-$kind mode=$(kind_mode "$kind")
    pack_in() { rm -f "$plain"/*.compact.lev; clean_out; }
    # A loop of single runs over 20 levels, then batches in one process.
    for batch in single:20 40 200 1000; do
      n=${batch#single:}
      [ "$n" -le "$many_count" ] || n=$many_count
      ours='' peer='' conv='' base=''
      if [[ $batch == single:* ]]; then
        for ((i = 1; i <= n; i++)); do
          level=$(names "$plain" .kavro.lev "$i" "$i") tou=$(names "$many_tou" .tou "$i" "$i")
          ours+="$kavropack $level; "
          peer+="$kavroinspect --check $level; $kavroconv $mode -o out $tou; "
          conv+="$kavroconv $mode -o out $tou; "
          [ -n "$base_kavropack" ] && base+="$base_kavropack $level; "
        done
        label="kavropack of $n plain tou1000 ($kind), one process each"
      else
        levels_n=$(names "$plain" .kavro.lev 1 "$n")
        ours="$kavropack $levels_n"
        conv="$kavroconv $mode -o out $(names "$many_tou" .tou 1 "$n")"
        peer="$kavroinspect --check $levels_n && $conv"
        [ -n "$base_kavropack" ] && base="$base_kavropack $levels_n"
        label="kavropack of $n plain tou1000 ($kind), one process"
      fi
      echo "== $label" >&2
      medians=()
      contend "ours=pack_in:$ours" "peer=pack_in:$peer" "conv=pack_in:$conv" ${base:+"base=pack_in:$base"}
      peer_row "$label" "kavroinspect --check of them + kavroconv $mode of their TOU files (kavroconv alone: $(fmt_ms "${medians[conv]}"), ratio $(ratio "${medians[ours]}" "${medians[conv]}"))" "≤ 1.2"
      [[ $batch == single:* ]] || [ "$n" != "$many_count" ] || break
    done
    rm -f "$plain"/*.compact.lev
  done
fi

# ---- conversions side by side in one folder ----
# The same rows as bench/parallel.sh makes on its own (a quick look at this row alone), here
# beside the other rows and the baseline.
parallel_levels=400
[ "$parallel_levels" -le "$many_count" ] || parallel_levels=$many_count
parallel_in() {
  clean_out; mkdir -p "$runs_dir/in"
  # shellcheck disable=SC2046  # the names are lNNNN.tou
  (cd "$many_tou" && cp $(seq -f 'l%04g.tou' 1 "$parallel_levels") "$runs_dir/in/")
}
# The outputs a run in the mode leaves, one a level.
parallel_count() { find "$runs_dir/in" -name "$([[ $1 == *--compact* ]] && echo '*.compact.lev' || echo '*.kavro.lev')" | wc -l; }
if want parallel; then
  echo "== $parallel_levels levels in one folder, one process against xargs -n 50 -P 8; $(nproc) cores, $(uptime)" >&2
  for mode in "" "--kcmap" "--compact"; do
    goal=$([ "$mode" = --compact ] && echo "≤ 0.4" || echo "≤ 0.25")
    one="cd in && $kavroconv $mode l*.tou"
    eight="cd in && printf '%s\\n' l*.tou | xargs -n 50 -P 8 $kavroconv $mode"
    medians=()
    contend "eight=parallel_in:$eight" "one=parallel_in:$one" \
      ${base_kavroconv:+"baseeight=parallel_in:${eight//"$kavroconv"/"$base_kavroconv"}"} \
      ${base_kavroconv:+"baseone=parallel_in:${one//"$kavroconv"/"$base_kavroconv"}"}
    # Every level converted, once more untimed: a run that gave up on the lock is no result.
    done_count=
    for c in "$eight" "$one"; do
      parallel_in; (cd "$runs_dir" && eval "$c") >/dev/null 2>&1 || true
      done_count+="$(parallel_count "$mode")/$parallel_levels "
    done
    r=$(ratio "${medians[eight]}" "${medians[one]}")
    row "$parallel_levels × tou1000 $(mode_name "$mode") in one folder, xargs -n 50 -P 8 (levels done: ${done_count% })" \
      "$(fmt_ms "${medians[eight]}")" "one process" "$(fmt_ms "${medians[one]}")" "$r" "$(goal_met "$r" "$goal")" "–" "–" \
      "$(fmt_ms "${medians[baseeight]:-}")" "$(vs_baseline eight baseeight)"
    row "$parallel_levels × tou1000 $(mode_name "$mode") in one folder, one process" "$(fmt_ms "${medians[one]}")" "–" "–" "–" "–" "–" "–" \
      "$(fmt_ms "${medians[baseone]:-}")" "$(vs_baseline one baseone)"
  done
fi
rm -rf "$runs_dir"

# ---- the table ----
load=$(cut -d' ' -f1-3 /proc/loadavg)
echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $load_start at the start and $load at the end (1, 5, 15 min); $runs runs each, medians; $(( (EPOCHSECONDS - started + 30) / 60 )) minutes${only:+ (--only $only)}; work folder on $(df -P "$work" | awk 'NR == 2 { print $1 }') ($(findmnt -n -o FSTYPE -T "$work" 2>/dev/null || echo '?'))."
echo
echo "| path | ours | reference | reference time | ratio | goal | peak MiB | bound MiB | baseline | vs baseline |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for r in "${rows[@]}"; do echo "| ${r//|/ | } |"; done
