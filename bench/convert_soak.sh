#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Soaks `cmxtool convert` the way a loaded machine and a careless user would,
# and checks every run (bench/convert_soak_check.py): no crash, no kernel
# block left, every file converted to a whole PNG or named with its reason,
# nothing half written. Too long for the test command; run it by hand on a
# release build.
#
#   bench/convert_soak.sh [-b BUILD_DIR] [-n RUNS] [-w WORK_DIR] [-j "JOBS..."] [-m MEMORY] [-u UID] STAGE...
#
# Stages:
#   memory     3,000 files (real samples, star drawings, broken files) under
#              `ulimit -v 500000`, RUNS runs at -j 4 and RUNS at the default -j
#   processes  the same files as a user of no privilege limited to 3
#              processes (`ulimit -u 3`), RUNS runs at the default -j and RUNS
#              at -j 8. The user is uid 64999 (-u sets another), not nobody:
#              the limit counts every process of the user, and the tests run
#              cmxtool as nobody at the same limit.
#   wide       50 square drawings at `-j 15 -w 32767` on a white ground, one
#              run under /usr/bin/time -v, at the default memory budget or at
#              -m MEMORY (given to --memory); stopped if the machine's
#              available memory falls under 3 GB
#   all        the three
#
# -j gives the -j values of the memory and processes stages ("default" for
# none), to run them in separate invocations side by side, each with a work
# folder of its own. RUNS defaults to 20. Everything runs under `nice -n 19`.
# One line a run on standard output (tab-separated: stage, jobs, run, exit,
# converted, failed, problems, seconds, threads said, reasons); each problem
# follows its line. The exit status is 1 when any run had a problem.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
runs=20
work=""
memory=""
uid=64999
jobs_list=""
while getopts "b:n:w:m:u:j:h" opt; do
  case $opt in
    b) build="$(cd "$OPTARG" && pwd)" ;;
    n) runs=$OPTARG ;;
    w) work=$OPTARG ;;
    m) memory=$OPTARG ;;
    u) uid=$OPTARG ;;
    j) jobs_list=$OPTARG ;;
    *) sed -n '2,33p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "convert_soak: name a stage: memory, processes, wide or all" >&2; exit 2; }
stages=("$@")
[ "${stages[0]}" = all ] && stages=(memory processes wide)

tool="$build/bin/cmxtool"
maker="$build/bin/make_drawings"
check="$root/bench/convert_soak_check.py"
for program in "$tool" "$maker"; do
  [ -x "$program" ] || { echo "convert_soak: no $program (build $build first, or give -b)" >&2; exit 2; }
done

if [ -z "$work" ]; then
  work="$(mktemp -d /tmp/convert-soak.XXXXXX)"
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
chmod 755 "$work"
failures=0

# The 3,000 files: 600 copies of the real samples, 2,300 star drawings of 1
# to 800 stars in both layouts, and 100 broken files: samples and drawings
# cut short at several places, and files that are no CMX at all (empty,
# zeros, text, random bytes, a PNG, a RIFF file of another form).
make_set() {
  local set="$work/set" in="$work/set/in" i
  [ -f "$set/manifest" ] && return
  rm -rf "$set"
  mkdir -p "$in"
  local samples=("$root"/tests/data/*.cmx)
  : > "$set/manifest.partial"
  for ((i = 0; i < 600; i++)); do
    local sample="${samples[i % ${#samples[@]}]}" name
    name=$(printf 's%04d_%s' "$i" "$(basename "$sample")")
    cp "$sample" "$in/$name"
    echo "$name good" >> "$set/manifest.partial"
  done
  for ((i = 0; i < 2300; i++)); do
    local name layout=fixed
    name=$(printf 'g%04d.cmx' "$i")
    ((i % 2)) && layout=tagged
    "$maker" "$in/$name" $((1 + i * 37 % 800)) $((1 + i % 16)) "$layout" || return 1
    echo "$name good" >> "$set/manifest.partial"
  done
  for ((i = 0; i < 60; i++)); do
    local source name size cut
    if ((i % 2)); then source="${samples[i % ${#samples[@]}]}"; else source="$in/$(printf 'g%04d.cmx' $((i * 31)))"; fi
    size=$(stat -c %s "$source")
    case $((i % 6)) in
      0) cut=4 ;;
      1) cut=12 ;;
      2) cut=$((size / 10)) ;;
      3) cut=$((size / 2)) ;;
      4) cut=$((size * 9 / 10)) ;;
      5) cut=$((size - 1)) ;;
    esac
    name=$(printf 'cut%03d.cmx' "$i")
    head -c "$cut" "$source" > "$in/$name"
    echo "$name broken" >> "$set/manifest.partial"
  done
  for ((i = 0; i < 40; i++)); do
    local name kind=notcmx
    name=$(printf 'not%03d.cmx' "$i")
    # An empty file is too short to be anything: "cut short".
    ((i % 6 == 0)) && kind=broken
    case $((i % 6)) in
      0) : > "$in/$name" ;;
      1) head -c $((100 + i * 1000)) /dev/zero > "$in/$name" ;;
      2) yes "this is no drawing $i" | head -c $((50 + i * 300)) > "$in/$name" ;;
      3) python3 -c "import random,sys; random.seed($i); sys.stdout.buffer.write(bytes(random.getrandbits(8) for _ in range(${i}000 + 7)))" > "$in/$name" ;;
      4) printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\10\6\0\0\0\37\25\304\211' > "$in/$name" ;;
      5) { printf 'RIFF\x20\0\0\0WAVEfmt '; head -c 24 /dev/zero; } > "$in/$name" ;;
    esac
    echo "$name $kind" >> "$set/manifest.partial"
  done
  mv "$set/manifest.partial" "$set/manifest"
}

seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

# The threads the run said it worked on, when fewer than asked: those an
# address-space limit had room for ("9 of 15 (room)"), those it could start
# ("3 of 15"), shortened.
threads_said() {
  { grep -o 'using [0-9]* of [0-9]* threads' "$1" | sed 's/using //; s/ threads/ (room)/'
    grep -o 'could start [0-9]* of [0-9]* threads' "$1" | sed 's/could start //; s/ threads//'; } | paste -sd ' ' || true
}

# report STAGE JOBS RUN STATUS SECONDS ERR OUT: checks one run and prints its line.
report() {
  local stage=$1 jobs=$2 run=$3 status=$4 seconds=$5 err=$6 out=$7 verdict figures rest threads
  verdict=$(python3 "$check" "$work/set/manifest" "$work/set/in" "$out" "$err" "$status" 4)
  local passed=$?
  figures=$(head -1 <<< "$verdict")
  rest=$(tail -n +2 <<< "$verdict")
  threads=$(threads_said "$err")
  IFS=$'\t' read -r converted failed problems reasons <<< "$figures"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$stage" "$jobs" "$run" "$status" "$converted" "$failed" \
    "$problems" "$seconds" "${threads:--}" "$reasons"
  [ -n "$rest" ] && echo "$rest"
  if [ "$passed" -ne 0 ]; then
    failures=$((failures + 1))
    cp "$err" "$work/failed-$stage-$jobs-$run.err"
  fi
}

stage_memory() {
  make_set || { echo "convert_soak: cannot make the files" >&2; exit 1; }
  local jobs run
  for jobs in ${jobs_list:-4 default}; do
    for ((run = 1; run <= runs; run++)); do
      local out="$work/out" err="$work/run.err" start status=0 option=()
      rm -rf "$out"
      [ "$jobs" != default ] && option=(-j "$jobs")
      start=$(date +%s.%N)
      (ulimit -v 500000 && exec nice -n 19 env CMXTOOL_CHECK_BLOCKS=1 "$tool" convert "$work/set/in" -o "$out" \
        "${option[@]}") 2> "$err" || status=$?
      report memory "$jobs" "$run" "$status" "$(seconds_since "$start")" "$err" "$out"
    done
  done
}

stage_processes() {
  make_set || { echo "convert_soak: cannot make the files" >&2; exit 1; }
  local jobs run
  for jobs in ${jobs_list:-default 8}; do
    for ((run = 1; run <= runs; run++)); do
      local out="$work/out" err="$work/run.err" start status=0 option=""
      rm -rf "$out"
      mkdir -p "$out"
      chown "$uid:$uid" "$out"
      [ "$jobs" != default ] && option="-j $jobs"
      start=$(date +%s.%N)
      setpriv --reuid="$uid" --regid="$uid" --clear-groups -- env CMXTOOL_CHECK_BLOCKS=1 bash -c \
        "ulimit -u 3 && exec nice -n 19 '$tool' convert '$work/set/in' -o '$out' $option" 2> "$err" || status=$?
      report processes "$jobs" "$run" "$status" "$(seconds_since "$start")" "$err" "$out"
    done
  done
}

available_gb() { awk '/^MemAvailable:/ { printf "%.1f", $2 / 1048576 }' /proc/meminfo; }

stage_wide() {
  local in="$work/wide/in" out="$work/wide/out" err="$work/wide/err" timing="$work/wide/time" i
  rm -rf "$work/wide"
  mkdir -p "$in"
  : > "$work/wide/manifest"
  # 500 stars lie on a square page (997 × 992 pt): 32767 × 32604 pixels,
  # 4.3 GB each at 32 bits.
  for ((i = 0; i < 50; i++)); do
    "$maker" "$in/$(printf 'square%02d.cmx' "$i")" 500 $((1 + i % 16)) || exit 1
    printf 'square%02d.cmx good\n' "$i" >> "$work/wide/manifest"
  done
  local budget option=()
  if [ -n "$memory" ]; then
    option=(--memory "$memory")
    budget=$memory
  else
    budget="$(awk '/^MemTotal:/ { printf "%.0f", $2 * 1024 / 2 / 1e6 }' /proc/meminfo) MB (half of physical memory)"
  fi
  echo "wide: budget $budget; available before $(available_gb) GB" >&2
  local start status=0 lowest=1000 stopped=""
  start=$(date +%s.%N)
  nice -n 19 env CMXTOOL_CHECK_BLOCKS=1 /usr/bin/time -v -o "$timing" \
    "$tool" convert "$in" -o "$out" -j 15 -w 32767 -b white "${option[@]}" 2> "$err" &
  local timer=$!
  # Watches the machine: the run is stopped (its own process, by id) if the
  # available memory falls under 3 GB.
  while kill -0 "$timer" 2> /dev/null; do
    local now
    now=$(available_gb)
    lowest=$(awk -v a="$lowest" -v b="$now" 'BEGIN { print (b < a) ? b : a }')
    if awk -v a="$now" 'BEGIN { exit !(a < 3) }'; then
      stopped="stopped at $now GB available"
      local child
      child=$(pgrep -P "$timer" || true)
      [ -n "$child" ] && kill "$child"
      break
    fi
    sleep 1
  done
  wait "$timer" || status=$?
  local seconds peak
  seconds=$(seconds_since "$start")
  peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 * 1024 / 1e6 }' "$timing")
  echo "wide: peak RSS ${peak:-?} MB, budget $budget, lowest available ${lowest} GB${stopped:+, $stopped}" >&2
  local verdict passed figures
  verdict=$(python3 "$check" "$work/wide/manifest" "$in" "$out" "$err" "$status" 4)
  passed=$?
  figures=$(head -1 <<< "$verdict")
  IFS=$'\t' read -r converted failed problems reasons <<< "$figures"
  printf 'wide\t15\t1\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$status" "$converted" "$failed" "$problems" "$seconds" \
    "peak ${peak:-?} MB" "$reasons"
  tail -n +2 <<< "$verdict"
  [ "$passed" -eq 0 ] || failures=$((failures + 1))
  rm -rf "$out"
}

printf 'stage\tjobs\trun\texit\tconverted\tfailed\tproblems\tseconds\tthreads\treasons\n'
for stage in "${stages[@]}"; do
  case $stage in
    memory) stage_memory ;;
    processes) stage_processes ;;
    wide) stage_wide ;;
    *) echo "convert_soak: no stage $stage" >&2; exit 2 ;;
  esac
done
[ "$failures" -eq 0 ]
