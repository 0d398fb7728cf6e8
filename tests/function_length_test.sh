#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# No function of the command line is longer than 60 lines: each command's
# options and checks stay in its own file, in pieces a reader takes in at
# once. The counter is shown to find a function of 61 lines first.
#   function_length_test.sh SOURCE
set -euo pipefail
source=$1
count="$source/scripts/function-lengths"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

{
  echo '// a "{" in a comment does not count'
  echo 'int longest(int a) {'
  for i in $(seq 1 59); do echo "    a += $i; // {"; done
  echo '}'
  echo 'int shortest() { return 0; }'
} >"$scratch/sample.cpp"
if "$count" 60 "$scratch/sample.cpp" >"$scratch/out"; then
  echo "the counter missed a function of 61 lines"; exit 1
fi
grep -q 'sample.cpp:2: 61 lines' "$scratch/out" || { echo "the counter said:"; cat "$scratch/out"; exit 1; }
"$count" 61 "$scratch/sample.cpp" >/dev/null || { echo "the counter found a function over 61 lines"; exit 1; }

mapfile -t files < <(find "$source/apps" -name '*.cpp' -o -name '*.h' | sort)
test "${#files[@]}" -gt 0
"$count" 60 "${files[@]}"
echo "no function of ${#files[@]} files in apps/ is over 60 lines"
