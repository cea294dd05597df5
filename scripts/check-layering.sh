#!/usr/bin/env bash
# Checks that the source folders depend one way: each folder includes headers from,
# and names the CMake targets and paths of, only itself and the folders below it;
# and that the README's layout table lists exactly the folders there are.
#
#   scripts/check-layering.sh [ROOT]      (default: this checkout)
#
# Prints each breach as FILE:LINE: ... and exits 1 if there is any.
set -uo pipefail

root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root" || exit 2

# The layered folders, lowest first, and what each may use besides itself.
# tests/, fuzz/ and bench/ may use anything and are not checked.
folders=(platform/macos hostapi common gl render effect host resources)
declare -A uses=(
  [platform/macos]=""
  [hostapi]=""
  [common]=""
  [gl]="hostapi platform/macos"
  [render]="hostapi common gl"
  [effect]="hostapi common gl render"
  [host]="hostapi common"
  [resources]="hostapi common host"
)
# The CMake target that each folder defines.
declare -A target_folder=(
  [skeln_macos_platform]=platform/macos [skeln_hostapi]=hostapi [skeln_common]=common [skeln_gl]=gl
  [skeln_render]=render [skeln_effect]=effect [skeln_host]=host
)

if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
  mapfile -t listed < <(git ls-files --cached --others --exclude-standard)
else
  mapfile -t listed < <(find . \( -path './build*' -o -path './out' -o -path './.*' \) -prune -o -type f -print |
                        sed 's|^\./||')
fi
files=()
declare -A by_name=()  # file name -> the paths that end in it
for f in "${listed[@]}"; do
  [ -f "$f" ] || continue
  files+=("$f")
  by_name[${f##*/}]+="$f "
done

breaches=0
breach() {
  echo "$1"
  breaches=$((breaches + 1))
}

# Sets `own` to the folder that holds PATH.
owner() {
  local f
  for f in "${folders[@]}"; do
    if [[ $1 == "$f/"* || $1 == "$f" ]]; then
      own=$f
      return
    fi
  done
  own=${1%%/*}
}

may_use() {  # FROM TO
  [[ $2 == "$1" || " ${uses[$1]} " == *" $2 "* ]]
}

# Sets `found` to the files in the tree that an include of NAME from the folder DIR
# can mean: beside the includer first, else any file whose path ends in NAME.
candidates() {
  local dir=$1 name=$2 p
  found=()
  if [[ $name == ./* || $name == ../* || $name == */../* || -f "$dir/$name" ]]; then
    p=$(realpath -m --relative-to=. "$dir/$name")
    [ -f "$p" ] && found=("$p")
    return
  fi
  for p in ${by_name[${name##*/}]:-}; do
    [[ $p == */"$name" ]] && found+=("$p")
  done
}

include_re='include[[:space:]]*[<"]([^>"]+)'
target_re='(skeln_[a-z_]+)(.*)'
path_re='\$\{(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)\}/([^[:space:]")]+)(.*)'
up_re='CMAKE_CURRENT_(SOURCE|LIST)_DIR\}/\.\.'

checked=0
for f in "${files[@]}"; do
  case $f in *.h | *.hpp | *.c | *.cc | *.cpp | *.m | *.mm | *.inc) ;; *) continue ;; esac
  owner "$f"
  from=$own
  [ -n "${uses[$from]+set}" ] || continue
  checked=$((checked + 1))
  while IFS=: read -r line text; do
    [[ $text =~ $include_re ]] || continue
    name=${BASH_REMATCH[1]}
    candidates "${f%/*}" "$name"
    ok=0
    held=()
    for c in "${found[@]}"; do
      owner "$c"
      held+=("$own/")
      if may_use "$from" "$own"; then ok=1; fi
    done
    if [ ${#held[@]} -gt 0 ] && [ $ok = 0 ]; then
      breach "$f:$line: includes \"$name\" from ${held[*]}; $from/ may use only: ${uses[$from]:-itself}"
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+[>"]' "$f")
done

# CMake: the targets a folder links and the source paths it names.
for f in "${files[@]}"; do
  case $f in */CMakeLists.txt | *.cmake) ;; *) continue ;; esac
  owner "$f"
  from=$own
  [ -n "${uses[$from]+set}" ] || continue
  while IFS=: read -r line text; do
    rest=$text
    while [[ $rest =~ $target_re ]]; do
      t=${BASH_REMATCH[1]}
      rest=${BASH_REMATCH[2]}
      to=${target_folder[$t]:-}
      if [ -n "$to" ] && ! may_use "$from" "$to"; then
        breach "$f:$line: names $t of $to/; $from/ may use only: ${uses[$from]:-itself}"
      fi
    done
    rest=$text
    while [[ $rest =~ $path_re ]]; do
      p=${BASH_REMATCH[2]}
      rest=${BASH_REMATCH[3]}
      owner "$p"
      if ! may_use "$from" "$own"; then
        breach "$f:$line: names $p of $own/; $from/ may use only: ${uses[$from]:-itself}"
      fi
    done
    if [[ $text =~ $up_re ]]; then
      breach "$f:$line: reaches out of $from/ by a relative path"
    fi
  done < <(grep -nE 'skeln_|_DIR\}' "$f")
done

# The README's layout table against the folders.
if [ -f README.md ]; then
  table=$(awk '/^## Layout/ { on = 1; next } on && /^## / { exit } on && /^\|/' README.md)
  mapfile -t rows < <(awk -F'|' 'NR > 2 { print $2 }' <<<"$table" | grep -oE '`[^`]+/`' | tr -d '`' | sed 's|/$||')
  for r in "${rows[@]}"; do
    [ -d "$r" ] || breach "README.md: the layout table lists $r/, which does not exist"
  done
  mapfile -t top < <(printf '%s\n' "${files[@]}" | grep / | cut -d/ -f1 | grep -v '^\.' | sort -u)
  for d in "${top[@]}"; do
    hit=0
    for r in "${rows[@]}"; do
      [[ $r == "$d" || $r == "$d/"* ]] && hit=1
    done
    [ $hit = 1 ] || breach "README.md: the layout table does not list $d/"
  done
else
  breach "README.md: missing"
fi

if [ $breaches -gt 0 ]; then
  echo "layering: $breaches breach(es)"
  exit 1
fi
echo "layering: $checked source files checked, every folder uses only those below it"
