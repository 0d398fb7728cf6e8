#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process `cmxtool export` of a 400-star drawing at 1000 px against
# its floor (bench/export_floor: the same stars filled and stroked with Cairo
# and written with the same PNG writer, nothing else), and against another
# build's cmxtool when one is given, all in one run, turn about, so that the
# machine's load weighs on all alike. Prints the median wall time of each and
# the ratios.
#
#   bench/export_vs_floor.sh [-b BUILD_DIR] [-B OTHER_BUILD_DIR] [-n RUNS] [-w WIDTH] [-s STARS]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
other=""
runs=21
width=1000
stars=400
while getopts "b:B:n:w:s:h" opt; do
  case $opt in
    b) build="$(cd "$OPTARG" && pwd)" ;;
    B) other="$(cd "$OPTARG" && pwd)" ;;
    n) runs=$OPTARG ;;
    w) width=$OPTARG ;;
    s) stars=$OPTARG ;;
    *) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
for program in cmxtool export_floor make_drawings; do
  [ -x "$build/bin/$program" ] || { echo "export_vs_floor: no $program in $build/bin (build first, or give -b)" >&2; exit 2; }
done
[ -z "$other" ] || [ -x "$other/bin/cmxtool" ] || { echo "export_vs_floor: no cmxtool in $other/bin" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/make_drawings" "$work/stars.cmx" "$stars"

now() { date +%s%N; }
# Runs the command once; appends its wall time in milliseconds to the file.
timed() {
  local file=$1; shift
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1 || { echo "export_vs_floor: failed: $*" >&2; exit 1; }
  end=$(now)
  echo $(( (end - start) / 1000 )) >>"$file"
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'; }

# The exports are on white, the floor's ground (export's own is none).
# Each output is removed before its run: cmxtool replacing a file that is
# there flushes it to the disk before renaming it over the old one (so that a
# crash cannot leave neither), a wait on the disk that the floor does not have.
for _ in $(seq "$runs"); do
  rm -f "$work/floor.png" "$work/export.png" "$work/other.png"
  timed "$work/floor" "$build/bin/export_floor" "$work/floor.png" "$width" "$stars"
  timed "$work/export" "$build/bin/cmxtool" export "$work/stars.cmx" -o "$work/export.png" -w "$width" -b white
  [ -z "$other" ] || timed "$work/other" "$other/bin/cmxtool" export "$work/stars.cmx" -o "$work/other.png" -w "$width" -b white
done

floor=$(median "$work/floor")
export=$(median "$work/export")
echo "$stars stars at $width px, median of $runs runs:"
echo "  floor            $floor ms  $(stat -c %s "$work/floor.png") bytes"
echo "  cmxtool export   $export ms  $(stat -c %s "$work/export.png") bytes"
awk -v e="$export" -v f="$floor" 'BEGIN { printf "  export / floor   %.2f\n", e / f }'
if [ -n "$other" ]; then
  o=$(median "$work/other")
  echo "  other export     $o ms  $(stat -c %s "$work/other.png") bytes  ($other)"
  awk -v e="$export" -v o="$o" 'BEGIN { printf "  export / other   %.2f\n", e / o }'
fi
