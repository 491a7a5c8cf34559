#!/usr/bin/env bash
# Runs a command with SDL 1.2 on top of SDL 2 (sdl12-compat) in place of the classic SDL 1.2.
# Debian's libsdl1.2-compat keeps its libSDL-1.2.so.0 in a private folder, so that it can be
# installed beside libsdl1.2debian; putting that folder first on LD_LIBRARY_PATH makes the tools,
# and SDL_image with them, load it. scripts/install_deps.sh --test installs the package.
# Usage: scripts/with_sdl12_compat.sh COMMAND [ARG]...
#        scripts/with_sdl12_compat.sh --check PROGRAM [ARG]...
# --check runs PROGRAM once and fails unless the dynamic loader started sdl12-compat's library,
# and SDL 2 through it, rather than the classic one.
set -euo pipefail

fail() {
  echo "with_sdl12_compat: $*" >&2
  exit 1
}

check=
if [ "${1:-}" = --check ]; then
  check=yes
  shift
fi
[ $# -ge 1 ] || fail "usage: $0 [--check] COMMAND [ARG]..."

library=$(dpkg-query -L libsdl1.2-compat 2>/dev/null | grep '/libSDL-1\.2\.so\.0$' || true)
[ -n "$library" ] && [ -e "$library" ] ||
  fail "libsdl1.2-compat is not installed (scripts/install_deps.sh --test installs it)"
export LD_LIBRARY_PATH="$(dirname "$library")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

if [ -z "$check" ]; then
  exec "$@"
fi
# The loader's account of the libraries it initialises goes to standard error, with the
# program's own; the program's exit status does not matter here.
trace=$(LD_DEBUG=libs "$@" 2>&1 >/dev/null || true)
grep -qF "calling init: $library" <<<"$trace" ||
  fail "$1 did not load $library:
$(grep 'calling init: .*SDL' <<<"$trace")"
others=$(grep -E "calling init: .*/libSDL-1\.2\.so\.0$" <<<"$trace" | grep -vF "$library" || true)
[ -z "$others" ] || fail "$1 loaded another libSDL-1.2.so.0 besides $library: $others"
grep -qE "calling init: .*/libSDL2-2\.0\.so\.0$" <<<"$trace" ||
  fail "$1 loaded $library but no SDL 2 beneath it"
sdl2=$(sed -n 's|.*calling init: \(/.*/libSDL2-2\.0\.so\.0\)$|\1|p' <<<"$trace" | head -n1)
echo "with_sdl12_compat: $1 runs on $library and $sdl2"
