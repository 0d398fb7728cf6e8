#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmxtool under a tight address-space limit, in parts that run as tests of
# their own:
#   refused      info, render and export of a drawing of a million objects,
#                which hold the page's drawing, each answer "out of memory
#                (result -1)", exit 1, give back every block of the kernel
#                library (CMXTOOL_CHECK_BLOCKS) and leave no output behind; a
#                small drawing under the same limit still works, so the limit
#                starves the drawing, not the program.
#   dump         dump, which writes the items as they come and holds none of
#                them, writes every one of the million under the same limit.
#   convert KB   convert of many files under ulimit -v KB converts them all.
# Usage: memory_limit_test.sh BIN_DIR PART [KB]
set -uo pipefail
bin=$1
part=${2:?which part: refused, dump or convert KB}
data="$(cd "$(dirname "$0")" && pwd)/data"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
limit_kb=300000
export CMXTOOL_CHECK_BLOCKS=1

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs cmxtool under the limit; sets status and err.
limited() {
  err=$( (ulimit -v "$limit_kb" && exec "$bin/cmxtool" "$@" >"$scratch/stdout") 2>&1)
  status=$?
}

# The output option of a command, writing to $1.
output_of() {
  case $command in
  render | export) output=(-o "$1") ;;
  *) output=() ;;
  esac
}

refused() {
  "$bin/make_crowded" "$scratch/crowded.cmx" 1000000 || exit 1
  "$bin/make_crowded" "$scratch/small.cmx" 10 || exit 1
  for command in info render export dump; do
    output_of "$scratch/small.png"
    limited "$command" "$scratch/small.cmx" "${output[@]}"
    [ "$status" = 0 ] || fail "$command of a small drawing under the limit: status $status: $err"
  done

  for command in info render export; do
    output_of "$scratch/out.png"
    limited "$command" "$scratch/crowded.cmx" "${output[@]}"
    [ "$status" = 1 ] || fail "$command: status $status (expected 1): $err"
    grep -qF "crowded.cmx: out of memory (result -1)" <<<"$err" || fail "$command: no out-of-memory line: $err"
    grep -q "blocks of the kernel library" <<<"$err" && fail "$command: blocks left: $err"
    [ -e "$scratch/out.png" ] && fail "$command: wrote an output"
  done
}

dump() {
  "$bin/make_crowded" "$scratch/crowded.cmx" 1000000 || exit 1
  limited dump "$scratch/crowded.cmx"
  [ "$status" = 0 ] || fail "dump: status $status (expected 0): $err"
  [ -z "$err" ] || fail "dump: said something: $err"
  items=$(grep -c '^    {"layer":' "$scratch/stdout")
  [ "$items" = 1000000 ] || fail "dump: $items items written (expected 1000000)"
  [ "$(tail -n 2 "$scratch/stdout")" = $'  ]\n}' ] ||
    fail "dump: the document does not end: $(tail -c 40 "$scratch/stdout")"
}

# Many pictures on many threads under address-space limits that hold a few
# of them at once: every file is converted (as many threads as the limit has
# room for, said so, their heaps and stacks leaving the pictures their room,
# and a picture that found no memory beside the others made again alone),
# none is half written.
convert() {
  local convert_limit_kb=$1
  mkdir -p "$scratch/many"
  for ((i = 0; i < 20; i++)); do
    for sample in "$data"/*.cmx; do cp "$sample" "$scratch/many/$(basename "$sample" .cmx)-$i.cmx"; done
  done
  files=$(find "$scratch/many" -name '*.cmx' | wc -l)
  out="$scratch/many-out-$convert_limit_kb"
  err=$( (ulimit -v "$convert_limit_kb" &&
    exec "$bin/cmxtool" convert "$scratch/many" -o "$out" -j 15 -w 3000) 2>&1)
  status=$?
  what="convert under ulimit -v $convert_limit_kb"
  [ "$status" = 0 ] || fail "$what: status $status: $(tail -3 <<<"$err")"
  [ "$(tail -1 <<<"$err")" = "cmxtool: converted $files, failed 0" ] || fail "$what: $(tail -3 <<<"$err")"
  grep -qE "^cmxtool: using [0-9]+ of 15 threads: the address-space limit" <<<"$err" ||
    fail "$what: the threads it left out not said: $(head -3 <<<"$err")"
  whole=0
  for png in "$out"/*; do
    [ "$(tail -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 49454e44ae426082 ] && whole=$((whole + 1))
  done
  [ "$whole" = "$files" ] || fail "$what: $whole whole PNGs of $files files"
  [ -z "$(find "$out" -name '.*')" ] || fail "$what: temporary files left"
}

case $part in
refused) refused ;;
dump) dump ;;
convert) convert "${3:?convert needs the limit in KB}" ;;
*)
  echo "unknown part: $part" >&2
  exit 2
  ;;
esac
[ "$failures" = 0 ] || exit 1
echo "memory limit: $part: as expected"
