#!/usr/bin/env bash
# Installs what is missing, builds kavroconv, kavroinspect and kavropack (Release) and converts level files.
# Without arguments it copies the bundled example levels into a fresh folder (out/examples),
# converts them there in every mode and checks the compact levels with kavroinspect; with
# arguments it runs kavroconv on them.
set -euo pipefail
caller=$(pwd)
cd "$(dirname "$0")"
root=$(pwd)

scripts/install_deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKAVRO_TESTS=OFF >/dev/null
cmake --build build/release --target kavroconv kavroinspect kavropack man_pages -j"$(nproc)" >/dev/null
tool="$root/build/release/kavroconv"

if [ $# -gt 0 ]; then
  cd "$caller"  # level paths are the caller's
  exec "$tool" "$@"
fi

out="$root/out/examples"
rm -rf "$out"
mkdir -p "$out/plain" "$out/kcmap" "$out/compact" "$out/compact-kcmap"
for mode in plain kcmap compact compact-kcmap; do
  cp examples/* "$out/$mode/"
done
levels=$(cd examples && ls)
run_mode() {
  local mode=$1; shift
  echo "== kavroconv $* ($out/$mode)"
  (cd "$out/$mode" && "$tool" "$@" $levels)
}
run_mode plain
run_mode kcmap --kcmap
run_mode compact --compact
run_mode compact-kcmap --compact --kcmap
echo "== kavroinspect --check $out/compact*/*.compact.lev"
build/release/kavroinspect --check "$out"/compact*/*.compact.lev
echo "Converted levels are in $out; all compact levels are consistent."
echo "Look inside one with: build/release/kavroinspect $out/compact/cave.compact.lev"
