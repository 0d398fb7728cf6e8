#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a tiny project that adds the source tree as its part
# (tests/subproject/) and runs its program, which links cmxfilter::cmxdraw.
#   subproject_test.sh SOURCE WORKDIR
set -euo pipefail
source=$1 work=$2
rm -rf "$work"
cmake -S "$source/tests/subproject" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMX_SOURCE="$source" -DCMX_BUILD_CMXTOOL=OFF > "$work.log" 2>&1 || { cat "$work.log"; exit 1; }
cmake --build "$work" -j 6 >> "$work.log" 2>&1 || { cat "$work.log"; exit 1; }
"$work/consumer"
