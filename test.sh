#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the Release build, the build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the libFuzzer harnesses (clang): each replays
# its seed corpus and kept crashers and then fuzzes for FUZZ_SMOKE_SECONDS (default 30).
# Last, the Release build's tests run again on SDL 1.2 over SDL 2 (sdl12-compat) in place of the
# classic SDL 1.2; TEST_SDL12_COMPAT=0 leaves that run out.
# JOBS sets the number of parallel build and test jobs (default: the number of cores).
# The gallery's browser tests (Debian's Chromium, the Nu Html Checker) run in the Release passes
# only, which is enough for them; install_deps.sh --test has put their npm modules into
# tests/browser/node_modules, and KAVRO_REQUIRE_BROWSER_TESTS=1 makes their absence a failure,
# never a skip.
set -euo pipefail
cd "$(dirname "$0")"
jobs=${JOBS:-$(nproc)}

scripts/install_deps.sh --test
export KAVRO_REQUIRE_BROWSER_TESTS=1

echo "== Release build"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release -DKAVRO_TOOLS=ON -DKAVRO_BENCH=ON >/dev/null
cmake --build build/test -j"$jobs" >/dev/null
(cd build/test && ctest --output-on-failure -j"$jobs")

# ctest never changes the machine's packages on its own: the package test installs the .deb
# system-wide (as root, and removes it again) only when asked, here, in a step of its own.
echo "== The package installed system-wide with dpkg -i, then removed"
(cd build/test && KAVRO_PACKAGE_SYSTEM_INSTALL=1 ctest --output-on-failure -R '^package_installs_and_packs$')

echo "== libFuzzer harnesses (clang, ASan + UBSan): corpus replay and ${FUZZ_SMOKE_SECONDS:-30} s smoke each"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_FUZZ=ON \
  -DKAVRO_TESTS=OFF -DKAVRO_FUZZ_SMOKE_SECONDS="${FUZZ_SMOKE_SECONDS:-30}" >/dev/null
cmake --build build/fuzz -j"$jobs" >/dev/null
(cd build/fuzz && ctest --output-on-failure -j"$jobs")

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DKAVRO_SANITIZE=ON >/dev/null
cmake --build build/asan -j"$jobs" >/dev/null
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs")

if [ "${TEST_SDL12_COMPAT:-1}" != 0 ]; then
  echo "== Release build on sdl12-compat (SDL 1.2 over SDL 2)"
  scripts/with_sdl12_compat.sh --check build/test/kavroinspect examples/cave.tou
  # The package's bytes do not depend on the SDL the tests run on.
  (cd build/test && ../../scripts/with_sdl12_compat.sh ctest --output-on-failure -j"$jobs" \
    -E '^package_is_reproducible$')
fi
