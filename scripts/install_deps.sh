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
# time (GNU time, for peak memory).
set -euo pipefail

packages=(cmake g++ make pkg-config libsdl1.2-dev libsdl-image1.2-dev zlib1g-dev libpng-dev
          libjpeg62-turbo-dev)
if [ "${1:-}" = "--test" ]; then
  packages+=(libgtest-dev libbenchmark-dev libjpeg62-turbo-dev clang libclang-rt-14-dev valgrind
             dpkg-dev file groff-base lintian devscripts bash-completion libsdl1.2-compat
             python3-pil libjpeg-turbo-progs  # a real decoder for the previews and the image
                                              # editor of the studio tests; jpegtran
             python3-jsonschema               # validates every JSON report against its schema
             imagemagick jpeginfo time)       # the benchmarks' references
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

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
