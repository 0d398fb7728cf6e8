#!/usr/bin/env bash
# `cmxtool convert -j 1` of many star drawings by two builds (an earlier tree
# and this one), measured in the same run, turn about, so that the machine's
# load weighs on both alike.
#
#   bench/convert_vs_before.sh -o OLD_BUILD [-b BUILD] [-n FILES] [-s STARS] [-w WIDTH] [-r ROUNDS] [-g GROUND]
#
# OLD_BUILD is the build folder of the earlier tree (its bin/cmxtool is run);
# BUILD defaults to build/. FILES drawings (default 300) of STARS stars
# (default 400, 8 colours) are converted to PNG WIDTH pixels wide (default
# 1000), on the ground GROUND when given (-b of both: "white", "none"),
# else on each build's own default ground. Prints the median time of each
# build and the speed-up.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
old=""
files=300
stars=400
width=1000
rounds=5
ground=()
while getopts "o:b:n:s:w:r:g:h" opt; do
  case $opt in
    o) old="$(cd "$OPTARG" && pwd)" ;;
    b) build="$(cd "$OPTARG" && pwd)" ;;
    n) files=$OPTARG ;;
    s) stars=$OPTARG ;;
    w) width=$OPTARG ;;
    r) rounds=$OPTARG ;;
    g) ground=(-b "$OPTARG") ;;
    *) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
[ -n "$old" ] || { echo "convert_vs_before: give the earlier build with -o" >&2; exit 2; }
for tool in "$old/bin/cmxtool" "$build/bin/cmxtool" "$build/bin/make_drawings"; do
  [ -x "$tool" ] || { echo "convert_vs_before: no $tool (build first)" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
"$build/bin/make_drawings" "$work/in/stars.cmx" "$stars"
for i in $(seq 2 "$files"); do cp "$work/in/stars.cmx" "$work/in/stars$i.cmx"; done

. "$root/bench/timing.sh"

# Milliseconds of one convert by the cmxtool given.
run() {
  rm -rf "$work/out"
  echo $(($(microseconds "$1" convert -j 1 -w "$width" ${ground[@]+"${ground[@]}"} -o "$work/out" "$work/in") / 1000))
}

before=()
after=()
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then
    before+=("$(run "$old/bin/cmxtool")")
    after+=("$(run "$build/bin/cmxtool")")
  else
    after+=("$(run "$build/bin/cmxtool")")
    before+=("$(run "$old/bin/cmxtool")")
  fi
done
b=$(printf '%s\n' "${before[@]}" | median)
a=$(printf '%s\n' "${after[@]}" | median)
echo "convert -j 1 ${ground[*]:-} of $files drawings of $stars stars, $width px wide, median of $rounds:"
echo "  before: $b ms (${before[*]})"
echo "  now:    $a ms (${after[*]})"
awk -v b="$b" -v a="$a" 'BEGIN { printf "  speed-up: %.2fx\n", b / a }'
