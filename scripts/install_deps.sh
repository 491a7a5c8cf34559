#!/usr/bin/env bash
# Installs, through apt-get, the Debian packages that building and testing kavroconv need,
# as root or through sudo. Only missing packages are installed.
# Usage: scripts/install_deps.sh [--test]   (--test adds what the test suite needs)
# --test brings, besides the test libraries and compilers: lintian and devscripts (hardening-check)
# for the package checks, bash-completion for the completion test, libsdl1.2-compat, SDL 1.2
# on top of SDL 2, which Debian puts in a private folder beside libsdl1.2debian (test.sh runs the
# suite a second time with it), python3-jsonschema, which validates the tests' JSON reports
# against docs/kavroinspect-report.schema.json, and the references of bench/compare.sh:
# imagemagick (convert), jpeginfo (jpeginfo -c, the artwork decode beside kavroinspect) and
# time (GNU time, for peak memory); and for the gallery's tests in a real browser: chromium (run
# headless), default-jre-headless (the Nu Html Checker is a Java program) and Node.js with npm,
# after which scripts/install_browser_tests.sh puts the tests' npm modules into tests/browser/.
set -euo pipefail

packages=(cmake g++ make pkg-config libsdl1.2-dev libsdl-image1.2-dev zlib1g-dev libpng-dev
          libjpeg62-turbo-dev)
if [ "${1:-}" = "--test" ]; then
  packages+=(libgtest-dev libbenchmark-dev libjpeg62-turbo-dev clang libclang-rt-14-dev valgrind
             dpkg-dev file groff-base lintian devscripts bash-completion libsdl1.2-compat
             python3-pil libjpeg-turbo-progs  # a real decoder for the previews and the image
                                              # editor of the studio tests; jpegtran
             python3-jsonschema               # validates every JSON report against its schema
             imagemagick jpeginfo time        # the benchmarks' references
             chromium default-jre-headless)   # the gallery in a real browser, the HTML checker
  # Node.js may come from elsewhere than Debian (with its own npm): only a missing command is
  # installed from Debian.
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
browser_modules() {
  if [ "${1:-}" = "--test" ]; then
    "$(dirname "$0")/install_browser_tests.sh"
  fi
}
if [ ${#missing[@]} -eq 0 ]; then
  browser_modules "${1:-}"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "Missing packages: ${missing[*]}; run this script as root or install sudo." >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
browser_modules "${1:-}"
