#!/usr/bin/env bash
# Installs the npm modules of the browser tests into tests/browser/node_modules, exactly as
# tests/browser/package-lock.json pins them: puppeteer-core, which drives Debian's Chromium
# (/usr/bin/chromium; no browser of its own is ever downloaded), and vnu-jar, the Nu Html Checker.
# Does nothing when the installed modules already match the lock. Needs node and npm
# (scripts/install_deps.sh --test installs them and then calls this script).
set -euo pipefail
dir="$(cd "$(dirname "$0")/../tests/browser" && pwd)"
cd "$dir"
# npm ci keeps a copy of the lock it installed from; the same lock means nothing to do.
if [ -f node_modules/.package-lock.json ] &&
   node -e '
     const fs = require("fs");
     const want = JSON.parse(fs.readFileSync("package-lock.json")).packages;
     const have = JSON.parse(fs.readFileSync("node_modules/.package-lock.json")).packages;
     for (const [k, v] of Object.entries(want))
       if (k !== "" && (!have[k] || have[k].version !== v.version)) process.exit(1);
   ' 2>/dev/null; then
  exit 0
fi
echo "Installing the browser tests' npm modules into $dir/node_modules"
PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
