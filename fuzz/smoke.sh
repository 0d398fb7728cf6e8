#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A short run of every fuzz target on its seed corpus, for the test command:
#   fuzz/smoke.sh [SECONDS]
# Each target first runs every seed (among them every file in
# tests/crashers/), then mutates them for SECONDS (default 15). The targets
# are built in build/fuzz or $CMX_FUZZ_BUILD; the corpora and anything found
# go to BUILD/smoke. Fails when any target finds a crash, a hang, a leak or an
# answer it does not accept; the input is kept for tests/crashers/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-15}
build=${CMX_FUZZ_BUILD:-$root/build/fuzz}
targets=(fuzz_info fuzz_load fuzz_handlers fuzz_draw fuzz_svg fuzz_memory fuzz_stream fuzz_options fuzz_pages
  fuzz_pixbuf)

# CMX_FUZZ_CMAKE_OPTIONS adds options to a new build (the test command's
# -DCMX_WERROR=ON); JOBS sets how many compile at once.
if [ ! -f "$build/build.ninja" ]; then
  # shellcheck disable=SC2086
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMX_BUILD_FUZZ=ON -DCMX_SANITIZE=address,undefined -DCMX_BUILD_BENCH=OFF -DCMX_BUILD_TESTS=ON \
    ${CMX_FUZZ_CMAKE_OPTIONS:-} >/dev/null
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${targets[@]}" fuzz_seeds

out=$build/smoke
rm -rf "$out"
mkdir -p "$out"
failed=()
for target in "${targets[@]}"; do
  # A loaded machine may take seconds over one input; only a real hang fails.
  if CMX_FUZZ_BUILT=1 CMX_FUZZ_OUT="$out" CMX_FUZZ_BUILD="$build" CMX_FUZZ_TIMEOUT=20 \
      "$root/fuzz/run.sh" "$target" "$seconds" >"$out/$target.log" 2>&1; then
    echo "fuzz smoke: $target: $(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$out/$target.log" | grep -Eo '[0-9]+') inputs, nothing found"
  else
    failed+=("$target")
    echo "fuzz smoke: $target FAILED:" >&2
    grep -E 'cmxfuzz:|ERROR:|SUMMARY:|Test unit written' "$out/$target.log" >&2 || tail -20 "$out/$target.log" >&2
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz smoke: ${failed[*]} failed; the inputs are in $out/artifacts (keep them in tests/crashers/)" >&2
  exit 1
fi
