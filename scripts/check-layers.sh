#!/usr/bin/env bash
# Layers: a library's sources may include (#include "...") only files of its
# own folder and of the folders of the libraries it links. Which library
# lives where and links what comes from CMake (talvex_layers.txt, written at
# configure time); an include that resolves outside every library folder
# (system, generated, tests) is not checked.
#
#   check-layers.sh [--tree DIR] [--layers FILE] [--allow FILE]
#
# --tree    the source tree (default: this repository)
# --layers  the generated list (default: $TALVEX_BUILD_DIR or build, then
#           /talvex_layers.txt)
# --allow   known exceptions, "<file> <include> <reason...>" per line
#           (default: scripts/layers-allow.txt of the tree, when present)
# Exits 1 and prints each violation when there is one.
set -euo pipefail

tree="$(cd "$(dirname "$0")/.." && pwd)"
layers=""
allow=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --tree) tree="$2"; shift 2 ;;
    --layers) layers="$2"; shift 2 ;;
    --allow) allow="$2"; shift 2 ;;
    *) echo "check-layers: unknown argument $1" >&2; exit 2 ;;
  esac
done
tree="$(cd "$tree" && pwd)"
[[ -n "$layers" ]] || layers="${TALVEX_BUILD_DIR:-$tree/build}/talvex_layers.txt"
[[ -n "$allow" || ! -f "$tree/scripts/layers-allow.txt" ]] || allow="$tree/scripts/layers-allow.txt"
if [[ ! -f "$layers" ]]; then
  echo "check-layers: $layers not found (configure the build first)" >&2
  exit 2
fi

roots=()
declare -A folder_of=()   # library -> folder
declare -A deps_of=()     # library -> linked libraries
declare -A allowed=()     # "<folder> <folder>" -> 1: the first may include the second
folders=()
while read -r kind a b rest; do
  case "$kind" in
    root) roots+=("$a") ;;
    lib) folder_of[$a]="$b"; deps_of[$a]="${rest:-}"; folders+=("$b") ;;
    ''|'#'*) ;;
    *) echo "check-layers: bad line in $layers: $kind $a $b" >&2; exit 2 ;;
  esac
done <"$layers"
for lib in "${!folder_of[@]}"; do
  own="${folder_of[$lib]}"
  allowed["$own $own"]=1
  for dep in ${deps_of[$lib]}; do
    if [[ -z "${folder_of[$dep]:-}" ]]; then
      echo "check-layers: $lib links $dep, which the list does not name" >&2
      exit 2
    fi
    allowed["$own ${folder_of[$dep]}"]=1
  done
done

declare -A excused=()
if [[ -n "$allow" ]]; then
  while read -r file inc reason; do
    [[ -z "$file" || "$file" == '#'* ]] && continue
    if [[ -z "$reason" ]]; then
      echo "check-layers: $allow: \"$file $inc\" has no reason" >&2
      exit 2
    fi
    excused["$file $inc"]=1
  done <"$allow"
fi

# The deepest library folder holding PATH, or nothing.
owner() {
  local path="$1" best="" f
  for f in "${folders[@]}"; do
    if [[ "$path" == "$f/"* && ${#f} -gt ${#best} ]]; then best="$f"; fi
  done
  printf '%s' "$best"
}

violations=0
declare -A seen=()
for folder in "${folders[@]}"; do
  [[ -n "${seen[$folder]:-}" ]] && continue
  seen[$folder]=1
  while IFS= read -r -d '' file; do
    rel="${file#"$tree"/}"
    [[ "$(owner "$rel")" == "$folder" ]] || continue
    dir="${rel%/*}"
    while IFS= read -r inc; do
      target=""
      if [[ -f "$tree/$dir/$inc" ]]; then
        target="$dir/$inc"
      else
        for root in "${roots[@]}"; do
          if [[ -f "$tree/$root/$inc" ]]; then target="$root/$inc"; break; fi
        done
      fi
      [[ -n "$target" ]] || continue
      to="$(owner "$target")"
      [[ -n "$to" && -z "${allowed["$folder $to"]:-}" ]] || continue
      [[ -z "${excused["$rel $inc"]:-}" ]] || continue
      echo "$rel: includes \"$inc\" from $to, which its library does not link"
      violations=$((violations + 1))
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done < <(find "$tree/$folder" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.c' \) -print0)
done

if [[ $violations -gt 0 ]]; then
  echo "check-layers: $violations include(s) across layers" >&2
  exit 1
fi
echo "check-layers: ${#folder_of[@]} libraries, no include across layers"
