#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `cmxtool convert -j 1` of many star drawings by two builds (an earlier tree
# and this one), measured in the same run, turn about, so that the machine's
# load weighs on both alike.
#
#   bench/convert_vs_before.sh -o OLD_BUILD [-b BUILD] [-n FILES] [-s STARS] [-w WIDTH] [-r ROUNDS] [-g GROUND]...
#
# OLD_BUILD is the build folder of the earlier tree (its bin/cmxtool is run);
# BUILD defaults to build/. FILES drawings (default 300) of STARS stars
# (default 400, 8 colours) are converted to PNG WIDTH pixels wide (default
# 1000), by both builds on each GROUND given (-b of both: "white", "none";
# "default": no -b, each build's own default ground), every ground in every
# round; without -g, on each build's default. Prints the median time of
# each build and the speed-up, for each ground.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
old=""
files=300
stars=400
width=1000
rounds=5
grounds=()
while getopts "o:b:n:s:w:r:g:h" opt; do
  case $opt in
    o) old="$(cd "$OPTARG" && pwd)" ;;
    b) build="$(cd "$OPTARG" && pwd)" ;;
    n) files=$OPTARG ;;
    s) stars=$OPTARG ;;
    w) width=$OPTARG ;;
    r) rounds=$OPTARG ;;
    g) grounds+=("$OPTARG") ;;
    *) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
[ -n "$old" ] || { echo "convert_vs_before: give the earlier build with -o" >&2; exit 2; }
for tool in "$old/bin/cmxtool" "$build/bin/cmxtool" "$build/bin/make_drawings"; do
  [ -x "$tool" ] || { echo "convert_vs_before: no $tool (build first)" >&2; exit 2; }
done
[ "${#grounds[@]}" -gt 0 ] || grounds=(default)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/times"
"$build/bin/make_drawings" "$work/in/stars.cmx" "$stars"
for i in $(seq 2 "$files"); do cp "$work/in/stars.cmx" "$work/in/stars$i.cmx"; done

. "$root/bench/timing.sh"

# Appends the milliseconds of one convert by the cmxtool given ($1) on the
# ground given ($2) to the file named ($3).
run() {
  local ground=()
  [ "$2" = default ] || ground=(-b "$2")
  rm -rf "$work/out"
  local us
  us=$(microseconds "$1" convert -j 1 -w "$width" ${ground[@]+"${ground[@]}"} -o "$work/out" "$work/in" 2>/dev/null)
  local made
  made=$( (find "$work/out" -name '*.png' 2>/dev/null || true) | wc -l)
  [ "$made" -eq "$files" ] || { echo "convert_vs_before: $1 on ground $2 made $made of $files pictures" >&2; exit 1; }
  echo $((us / 1000)) >>"$3"
}

for r in $(seq "$rounds"); do
  for g in "${grounds[@]}"; do
    if [ $((r % 2)) -eq 1 ]; then
      run "$old/bin/cmxtool" "$g" "$work/times/before-$g"
      run "$build/bin/cmxtool" "$g" "$work/times/now-$g"
    else
      run "$build/bin/cmxtool" "$g" "$work/times/now-$g"
      run "$old/bin/cmxtool" "$g" "$work/times/before-$g"
    fi
  done
done
echo "convert -j 1 of $files drawings of $stars stars, $width px wide, median of $rounds:"
for g in "${grounds[@]}"; do
  b=$(median <"$work/times/before-$g")
  a=$(median <"$work/times/now-$g")
  echo "  ground $g: before $b ms ($(echo $(cat "$work/times/before-$g"))), now $a ms ($(echo $(cat "$work/times/now-$g")))"
  awk -v b="$b" -v a="$a" 'BEGIN { printf "    speed-up: %.2fx\n", b / a }'
done
