#!/usr/bin/env bash
# Runs one browser test (a node script of this folder) for CTest.
# Usage: tests/browser/run.sh NODE SCRIPT.js
# Without the npm modules (scripts/install_browser_tests.sh puts them into node_modules) the test
# is skipped with status 77, which CTest shows as a skip; KAVRO_REQUIRE_BROWSER_TESTS=1 (set by
# ./test.sh, after it installed them) makes that a failure instead.
set -euo pipefail
node=$1 script=$2
dir="$(cd "$(dirname "$0")" && pwd)"
if [ ! -d "$dir/node_modules/puppeteer-core" ] || [ ! -f "$dir/node_modules/vnu-jar/build/dist/vnu.jar" ]; then
  if [ "${KAVRO_REQUIRE_BROWSER_TESTS:-0}" = 1 ]; then
    echo "$dir/node_modules is missing: run scripts/install_browser_tests.sh" >&2
    exit 1
  fi
  echo "skipped: $dir/node_modules is missing (scripts/install_browser_tests.sh installs it)"
  exit 77
fi
exec "$node" "$dir/$script"
