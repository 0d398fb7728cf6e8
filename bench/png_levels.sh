#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Time and size of the PNG writer at every level and filter, on the samples
# and a 400-star drawing at 1000 px wide, on a white background (the default
# of export) and with none.
#
#   bench/png_levels.sh [-b BUILD_DIR] [-r ROUNDS]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
rounds=7
while getopts "b:r:h" opt; do
  case $opt in
    b) build="$(cd "$OPTARG" && pwd)" ;;
    r) rounds=$OPTARG ;;
    *) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
for program in cmxtool png_encode make_drawings; do
  [ -x "$build/bin/$program" ] || { echo "png_levels: no $program in $build/bin (build first, or give -b)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/make_drawings" "$work/stars400.cmx" 400
for background in white none; do
  pictures=()
  for cmx in "$root"/tests/data/*.cmx "$work/stars400.cmx"; do
    out="$work/$(basename "$cmx" .cmx)-$background.png"
    "$build/bin/cmxtool" export "$cmx" -o "$out" -w 1000 -b "$background"
    pictures+=("$out")
  done
  echo "== background $background"
  "$build/bin/png_encode" -r "$rounds" "${pictures[@]}"
done
