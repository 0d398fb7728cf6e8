#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Speed-up of `cmxtool convert -j N` over `-j 1` on one folder of drawings,
# both measured in the same run, turn about, so that the machine's load
# weighs on both alike.
#
#   bench/convert_speedup.sh [-b BUILD_DIR] [-j N] [-r ROUNDS] [-f png|svg|pdf] [FOLDER]
#
# Without FOLDER the folder of the command-line tests is used: a few hundred
# generated drawings with a few broken files among them (made by running that
# test once when it is not there yet).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
rounds=3
format=png
while getopts "b:j:r:f:h" opt; do
  case $opt in
    b) build="$(cd "$OPTARG" && pwd)" ;;
    j) jobs=$OPTARG ;;
    r) rounds=$OPTARG ;;
    f) format=$OPTARG ;;
    *) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

tool="$build/bin/cmxtool"
[ -x "$tool" ] || { echo "convert_speedup: no cmxtool in $build/bin (build first, or give -b)" >&2; exit 2; }

folder="${1:-$build/tests/output/cmxtool/convert-many/in}"
if [ ! -d "$folder" ]; then
  test="$build/bin/cmxtool_test"
  [ -x "$test" ] || { echo "convert_speedup: no folder $folder and no $test to make it" >&2; exit 2; }
  "$test" --gtest_filter='CmxtoolConvert.ConvertsEveryGoodFileAndNamesEachBrokenOne' >/dev/null
fi
files=$(find "$folder" -maxdepth 1 -type f -iname '*.cmx' | wc -l)

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Seconds of one convert; a failed file (status 1) is part of the workload.
one_run() {
  local j=$1 out="$scratch/out-$1" start end status=0
  rm -rf "$out"
  start=$(date +%s.%N)
  "$tool" convert "$folder" -o "$out" -f "$format" -j "$j" 2>/dev/null || status=$?
  end=$(date +%s.%N)
  if [ "$status" -gt 1 ]; then echo "convert_speedup: cmxtool failed with status $status" >&2; exit 1; fi
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

one_run 1 >/dev/null  # warm the file cache and the loader
single=()
parallel=()
for ((i = 0; i < rounds; i++)); do
  single+=("$(one_run 1)")
  parallel+=("$(one_run "$jobs")")
done
t1=$(printf '%s\n' "${single[@]}" | median)
tn=$(printf '%s\n' "${parallel[@]}" | median)

printf 'convert of %d files to %s, median of %d rounds\n' "$files" "$format" "$rounds"
printf '  -j 1:  %.3f s\n' "$t1"
printf '  -j %d:  %.3f s\n' "$jobs" "$tn"
awk -v a="$t1" -v b="$tn" 'BEGIN { printf "  speed-up: %.2fx\n", a / b }'
