#!/usr/bin/env bash
# Each room of src/ includes only itself and the rooms below it:
#   common <- io <- formats, levelfile, containers <- importers, compact <- driver;
#   compact, inspect <- pack.
# formats, levelfile and containers do not include each other; inspect uses neither pack nor
# driver. Of driver/, the importers and the compact step see the importer interface alone
# (driver/importer.h). Every project include names its room ("room/file.h"). The build enforces
# the same through each room's include root; this check names the line that goes against it.
# Usage: include_direction.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"
declare -A allowed=(
  [common]="common"
  [io]="common io"
  [formats]="common io formats"
  [levelfile]="common io levelfile"
  [containers]="common io containers"
  [importers]="common io formats levelfile containers importers driver/importer.h"
  [compact]="common io levelfile containers compact driver/importer.h"
  [driver]="common io formats levelfile containers importers compact driver"
  [inspect]="common io formats levelfile containers inspect"
  [pack]="common io formats levelfile containers compact inspect pack"
)
status=0
for dir in */; do
  room=${dir%/}
  if [ -z "${allowed[$room]+set}" ]; then
    echo "src/$room: a room the include direction does not know; add it to the table" >&2
    status=1
    continue
  fi
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    path=$(sed -E 's/^[^:]+:[0-9]+:\s*#\s*include\s*"([^"]*)".*/\1/' <<<"$line")
    target=${path%%/*}
    ok=0
    if [ "$target" != "$path" ]; then
      for room_allowed in ${allowed[$room]}; do
        if [ "$room_allowed" = "$target" ] || [ "$room_allowed" = "$path" ]; then ok=1; fi
      done
    fi
    if [ $ok = 0 ]; then
      echo "include against the direction (src/$room may include: ${allowed[$room]}): src/$line" >&2
      status=1
    fi
  done < <(grep -rnE '^\s*#\s*include\s*"' "$room" --include='*.cpp' --include='*.h' --include='*.c' || true)
done
exit $status
