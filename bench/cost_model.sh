#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The cost model in one run: bench/cost_bench (load, paint and encode per
# object at 1k, 10k, 100k and 1M stars of one size on a drawing of one size,
# a 1,000-entry colour table, 1000 px wide), then whole processes on the same
# drawings: `cmxtool dump` and `cmxtool export -w 1000`, CPU time (user +
# system) per object and peak memory (resident) per object, and `dump` of a
# 400-star drawing against a process that only starts and loads the
# libraries (`cmxtool --version`), median of RUNS each, turn about.
#
#   bench/cost_model.sh [-b BUILD_DIR] [-n RUNS] [-q] [-d]
#
# -q leaves out cost_bench and the 1M-object processes (a quick run); -d
# leaves out cost_bench and the export processes (dump's figures only).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
runs=21
quick=0
dump_only=0
while getopts "b:n:qdh" opt; do
  case $opt in
    b) build="$(cd "$OPTARG" && pwd)" ;;
    n) runs=$OPTARG ;;
    q) quick=1 ;;
    d) dump_only=1 ;;
    *) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
tool="$build/bin/cmxtool"
needed=("$tool" "$build/bin/make_drawings")
[ "$quick" -eq 0 ] && [ "$dump_only" -eq 0 ] && needed+=("$build/bin/cost_bench")
for p in "${needed[@]}"; do
  [ -x "$p" ] || { echo "cost_model: no $p (build first, or give -b)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "cost_model: needs /usr/bin/time (Debian package time)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

commands="dump export"
[ "$dump_only" -eq 1 ] && commands=dump
if [ "$quick" -eq 1 ]; then
  counts="10000 100000"
elif [ "$dump_only" -eq 1 ]; then
  counts="10000 100000 1000000"
else
  "$build/bin/cost_bench" --benchmark_min_time=0.2
  counts="10000 100000 1000000"
fi

echo
echo "whole processes (CPU time = user + system; memory = peak resident):"
printf '%-8s %9s %12s %14s %12s %14s\n' objects command "CPU s" "CPU/object" "peak MB" "bytes/object"
for n in $counts; do
  "$build/bin/make_drawings" "$work/s$n.cmx" "$n" 1000
  for command in $commands; do
    if [ "$command" = dump ]; then
      /usr/bin/time -f '%U %S %M' -o "$work/t" "$tool" dump "$work/s$n.cmx" >/dev/null
    else
      /usr/bin/time -f '%U %S %M' -o "$work/t" "$tool" export "$work/s$n.cmx" -w 1000 -o "$work/out.png"
    fi
    read -r user sys kb < <(tail -1 "$work/t")
    awk -v n="$n" -v c="$command" -v u="$user" -v s="$sys" -v kb="$kb" 'BEGIN {
      printf "%-8d %9s %12.2f %11.2f us %12.1f %14.0f\n", n, c, u + s, (u + s) * 1e6 / n, kb / 1024, kb * 1024 / n }'
  done
done

"$build/bin/make_drawings" "$work/s400.cmx" 400
. "$root/bench/timing.sh"
start_times=()
dump_times=()
for r in $(seq "$runs"); do
  start_times+=("$(microseconds "$tool" --version)")
  dump_times+=("$(microseconds "$tool" dump "$work/s400.cmx")")
done
s=$(printf '%s\n' "${start_times[@]}" | median)
d=$(printf '%s\n' "${dump_times[@]}" | median)
echo
awk -v s="$s" -v d="$d" -v r="$runs" 'BEGIN {
  printf "dump of 400 stars: %.1f ms; cmxtool --version: %.1f ms (median of %d, turn about); dump / start: %.2f\n",
    d / 1000, s / 1000, r, d / s }'
