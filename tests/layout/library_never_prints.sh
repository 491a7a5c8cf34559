#!/usr/bin/env bash
# The library reports through its message sink and never ends the program: no print or exit
# call, and no redirection of the standard streams, anywhere in src/ but the sink's default
# implementation and the tools' own command lines.
# Usage: library_never_prints.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"
allowed='^(common/messages\.cpp|inspect/command_line\.cpp|driver/main\.cpp|inspect/inspect_main\.cpp|pack/[a-z_]*main\.cpp|pack/command_line\.cpp):'
found=$(grep -rnE '\b(printf|fprintf|vfprintf|perror|puts|fputs|putchar|fputc|exit|_exit|abort|dup2|freopen)\s*\(' . \
          --include='*.cpp' --include='*.h' | sed 's|^\./||' | grep -vE "$allowed" | grep -vE '^[^:]+:[0-9]+:\s*//' || true)
if [ -n "$found" ]; then
  echo "library code prints, exits or redirects a stream:" >&2
  echo "$found" >&2
  exit 1
fi
