#!/usr/bin/env bash
# Checks the bash completion scripts in a folder (kavroconv, kavroinspect, kavropack): each sources
# cleanly, registers its function for its tool, and completes a table of command lines to the
# expected words, in a bash without bash-completion and, where it is installed, in one with it.
# Usage: completion_check.sh FOLDER
set -euo pipefail

fail() {
  echo "completion_check: $*" >&2
  exit 1
}

[ $# -eq 1 ] || fail "usage: $0 FOLDER"
dir=$(cd "$1" && pwd)
for tool in kavroconv kavroinspect kavropack; do
  [ -f "$dir/$tool" ] || fail "no completion script $dir/$tool"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kavro_completion.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Files and folders to complete: a level, a file and a folder of the same start, a folder with a
# space, and a file whose name looks like an option.
mkdir "$scratch/out" "$scratch/sub dir"
touch "$scratch/cave.tou" "$scratch/out.lev" "$scratch/--check.lev" "$scratch/cave.kavro.lev" \
      "$scratch/out/lagoon.kavro.lev"

# Prints the completions of one command line, sorted, one a line. The line's words are the
# arguments, as bash splits them (an "=" is a word of its own, as COMP_WORDBREAKS has it); the
# last is the word being completed ('' for a new word).
# Runs in a fresh bash: with_library=1 loads bash-completion first.
complete_line() {  # with_library, tool, words...
  local with_library=$1
  shift
  WITH_LIBRARY=$with_library SCRIPT="$dir/$1" bash --norc --noprofile -c '
    set -u
    cd "$0"
    if [ "$WITH_LIBRARY" = 1 ]; then
      . /usr/share/bash-completion/bash_completion || exit 90
    fi
    messages=$(. "$SCRIPT" 2>&1) || { echo "sourcing $SCRIPT failed: $messages" >&2; exit 91; }
    [ -z "$messages" ] || { echo "sourcing $SCRIPT printed: $messages" >&2; exit 92; }
    . "$SCRIPT"
    tool=$1
    spec=$(complete -p "$tool" 2>/dev/null) || { echo "$SCRIPT registers no completion for $tool" >&2; exit 93; }
    [[ $spec == *" -F _$tool "* ]] || { echo "$SCRIPT registers \"$spec\", not the function _$tool" >&2; exit 94; }
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE=$1
    for ((i = 1; i < $#; i++)); do
      word=${COMP_WORDS[i]}
      if [[ $word == = || ${COMP_WORDS[i - 1]} == = ]]; then COMP_LINE+=$word; else COMP_LINE+=" $word"; fi
    done
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "_$tool" "$tool" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort
  ' "$scratch" "$@"
}

# command line (the words, | between them; the last is completed) : expected words (| between)
cases=(
  "kavroconv|--c                    : --compact"
  "kavroconv|--                     : --compact|--help|--kcmap|--output-dir|--strict|--version"
  "kavroconv|-                      : --compact|--help|--kcmap|--output-dir|--strict|--version|-o"
  "kavroconv|--kcmap|ca             : cave.kavro.lev|cave.tou"
  "kavroconv|-o|                    : out|sub dir"
  "kavroconv|--output-dir|=|        : out|sub dir"
  "kavroconv|--output-dir|=|s       : sub dir"
  "kavroconv|--strict|=|            : "
  "kavroconv|--compact|o            : out|out.lev"
  "kavroinspect|--e                 : --editable|--extract"
  "kavroinspect|--ed                : --editable"
  "kavroinspect|--check|--          : --|--allow-outside|--allow-overlap|--check|--editable|--extract|--help|--html|--json|--max-bytes|--max-pixels|--overlay|--preview|--preview-dir|--preview-format|--unpack|--verbose|--version"
  "kavroinspect|--html|          : out|sub dir"
  "kavroinspect|--html|=|o          : out"
  "kavroinspect|--unpack|o          : out"
  "kavroinspect|--preview-dir|          : out|sub dir"
  "kavroinspect|--extract|          : out|sub dir"
  "kavroinspect|--extract|o         : out"
  "kavroinspect|--preview|o         : out|out.lev"
  "kavroinspect|--json|ca           : cave.kavro.lev|cave.tou"
  "kavroinspect|--extract|=|        : out|sub dir"
  "kavroinspect|--unpack|=|o        : out"
  "kavroinspect|--preview|=|o       : out|out.lev"
  "kavroinspect|--max-pixels|=|     : "
  "kavroinspect|--max-bytes|=|      : "
  "kavroinspect|--preview-format|   : bmp|png"
  "kavroinspect|--preview-format|=|p : png"
  "kavroinspect|--check|=|          : "
  "kavroinspect|--|--c              : --check.lev"
  "kavropack|--                     : --|--allow-outside|--artwork|--aspect|--author|--bmp|--force|--help|--icon|--kcmap|--max-bytes|--max-pixels|--name|--note|--output|--palette|--pcx|--quality|--terrain|--version|--write-config|--zoom"
  "kavropack|--palette|              : out|sub dir"
  "kavropack|--palette|=|            : out|sub dir"
  "kavropack|--quality|             : "
  "kavropack|--name|=|              : "
  "kavropack|--artwork|c            : cave.kavro.lev|cave.tou"
  "kavropack|--write-config|o       : out|out.lev"
  "kavropack|                       : cave.kavro.lev|out|sub dir"
  "kavropack|out/                   : out/lagoon.kavro.lev"
  "kavropack|--max-pixels|          : "
  "kavropack|--max-pixels|=|        : "
  "kavropack|--max-bytes|           : "
  "kavropack|--max-bytes|=|         : "
  "kavropack|--|--c                 : "
)

modes=(0)
if [ -f /usr/share/bash-completion/bash_completion ]; then
  modes+=(1)
else
  echo "completion_check: bash-completion not installed, checked without it only" \
       "(scripts/install_deps.sh --test installs it)"
fi
for with_library in "${modes[@]}"; do
  for case in "${cases[@]}"; do
    line=${case%%:*}
    line=${line%"${line##*[! ]}"}  # the padding before the colon
    expected=${case#*: }
    # The | appended ends the last word, so that a line ending in | has an empty last word.
    IFS='|' read -r -a words <<<"$line|"
    got=$(complete_line "$with_library" "${words[@]}") ||
      fail "completing '${line//|/ }' (bash-completion loaded: $with_library) failed"
    got=$(tr '\n' '|' <<<"$got")
    got=${got%|}
    [ "$got" = "$expected" ] ||
      fail "'${line//|/ }' (bash-completion loaded: $with_library) completes to '$got', not '$expected'"
  done
done
echo "completion_check: ${#cases[@]} command lines complete as expected" \
     "(bash-completion loaded: ${modes[*]})"
