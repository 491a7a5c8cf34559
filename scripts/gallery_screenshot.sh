#!/usr/bin/env bash
# Makes docs/gallery.png, the README's picture of the example gallery, with the tools of a build
# folder (default build/test, configured with -DKAVRO_TOOLS=ON) in Debian's Chromium.
# Usage: scripts/gallery_screenshot.sh [BUILD_DIR [OUT.png]]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/test}" && pwd)"
out="${2:-$root/docs/gallery.png}"
"$root/scripts/install_browser_tests.sh"
KAVROCONV="$build/kavroconv" KAVROINSPECT="$build/kavroinspect" KAVROPACK="$build/kavropack" \
KAVRO_SOURCE_DIR="$root" KAVRO_WORK_DIR="$build/tests/browser" \
  node "$root/tests/browser/readme_screenshot.js" "$out"
