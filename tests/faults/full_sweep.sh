#!/usr/bin/env bash
# The whole anomaly sweep: every example in every mode, the Nth operation failing for every N,
# through the library's fault hook and through the preloaded C-library shim. ./test.sh runs the
# same sweep on every third N past the first 60.
# Usage: tests/faults/full_sweep.sh BUILD_DIR    (a build with the tests, e.g. build/test)
set -euo pipefail
build=$(cd "$1" && pwd)
KAVRO_FULL_SWEEP=1 "$build/tests/anomaly_sweep_test" | grep -E 'faults fired|PASSED|FAILED'
