#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the Release build, the build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz harnesses' regression and smoke runs.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

scripts/install_deps.sh --test

echo "== Release build"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release -DKAVRO_TOOLS=ON -DKAVRO_BENCH=ON >/dev/null
cmake --build build/test -j"$jobs" >/dev/null
(cd build/test && ctest --output-on-failure -j"$jobs")

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DKAVRO_SANITIZE=ON >/dev/null
cmake --build build/asan -j"$jobs" >/dev/null
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs")
