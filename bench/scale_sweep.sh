#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Time per repeated thing of a drawing, as its count grows: a cost that
# stays flat is linear in that thing.
#   [KINDS="pages ..."] bench/scale_sweep.sh [BUILD_DIR]      (default build/rel)
# For each kind (layers, pages, groups, characters) and count, a drawing made
# by make_repeated goes through what a user runs on it: layers and groups to
# SVG and to a PNG of 400 pixels, pages to one PDF of every page and to an
# SVG file per page (--page all), characters to SVG and PNG. Each line: kind, count, command,
# the median of three runs in seconds, and microseconds per unit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/rel}
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
cmxtool=$build/bin/cmxtool
make=$build/bin/make_repeated
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # kind count label command...
  local kind=$1 count=$2 label=$3
  shift 3
  local times=()
  for _ in 1 2 3; do times+=("$(microseconds "$@")"); done
  local us
  us=$(printf '%s\n' "${times[@]}" | median)
  awk -v k="$kind" -v n="$count" -v l="$label" -v us="$us" \
    'BEGIN { printf "%-10s %8d  %-5s %9.3f s  %8.3f us/unit\n", k, n, l, us / 1e6, us / n }'
}

# A file per page, into a folder of its own each time: replacing the files
# of an earlier run would time the file system's renames rather than the
# pages.
export_to_new_folder() {  # file
  local folder
  folder=$(mktemp -d "$work/svg.XXXXXX")
  "$cmxtool" export "$1" --page all -o "$folder/out.svg"
}

sweep() {  # kind counts...
  local kind=$1
  shift
  for n in "$@"; do
    local file=$work/$kind-$n.cmx
    "$make" "$file" "$kind" "$n"
    case $kind in
      pages)
        run "$kind" "$n" pdf "$cmxtool" export "$file" --page all -o "$work/out.pdf"
        run "$kind" "$n" svg export_to_new_folder "$file"
        rm -rf "$work"/svg.* ;;
      *)
        run "$kind" "$n" svg "$cmxtool" export "$file" -o "$work/out.svg" 2>/dev/null
        run "$kind" "$n" png "$cmxtool" export "$file" -w 400 -o "$work/out.png" 2>/dev/null ;;
    esac
  done
}

echo "kind          count  what     median    per unit"
# KINDS="pages groups" sweeps only those kinds.
for kind in ${KINDS:-layers pages groups characters}; do
  case $kind in
    layers) sweep layers 10000 25000 100000 400000 ;;
    pages) sweep pages 1000 2000 4000 8000 ;;
    groups) sweep groups 1000 10000 100000 1000000 ;;
    characters) sweep characters 1000 10000 100000 1000000 ;;
    *) echo "scale_sweep: no kind $kind (layers, pages, groups, characters)" >&2; exit 2 ;;
  esac
done
