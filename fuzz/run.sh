#!/usr/bin/env bash
# Runs one fuzz target on the seed corpus:
#   fuzz/run.sh TARGET SECONDS [JOBS]
# TARGET is fuzz_info, fuzz_load or fuzz_handlers ("info", "load" and
# "handlers" do too). The targets are
# built first if needed (clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# in build/fuzz or $CMX_FUZZ_BUILD). New corpus entries go to
# fuzz/corpus-out/TARGET, crashes and hangs to fuzz/corpus-out/artifacts.
# With JOBS above 1 the fuzzer runs that many processes and goes on past
# crashes, so that one run collects them all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  echo "usage: fuzz/run.sh fuzz_info|fuzz_load|fuzz_handlers SECONDS [JOBS]" >&2
  exit 2
fi
target=$1
seconds=$2
jobs=${3:-1}
case $target in
  fuzz_*) ;;
  *) target=fuzz_$target ;;
esac
build=${CMX_FUZZ_BUILD:-$root/build/fuzz}

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMX_BUILD_FUZZ=ON -DCMX_SANITIZE=address,undefined -DCMX_BUILD_BENCH=OFF -DCMX_BUILD_TESTS=ON \
    >/dev/null
fi
buildJobs=$(nproc)
if [ "$buildJobs" -gt 8 ]; then buildJobs=8; fi
cmake --build "$build" -j "$buildJobs" --target "$target" fuzz_seeds

# Seeds: files of every layout, byte order, instruction and table kind, the
# real samples, and every input that once crashed.
# The handler target takes one instruction or table at a time.
seeds=$build/seeds-$target
rm -rf "$seeds"
mkdir -p "$seeds"
if [ "$target" = fuzz_handlers ]; then
  "$build/bin/fuzz_seeds" --handlers "$seeds"
else
  "$build/bin/fuzz_seeds" "$seeds"
  samples=${CMX_SAMPLES:-$root/tests/data}
  if [ -d "$samples" ]; then
    cp "$samples"/*.cmx "$seeds"/ 2>/dev/null || true
  fi
  cp "$root"/tests/crashers/*.cmx "$seeds"/ 2>/dev/null || true
fi

out=$root/fuzz/corpus-out/$target
artifacts=$root/fuzz/corpus-out/artifacts
mkdir -p "$out" "$artifacts"

args=(-max_len=65536 -timeout=1 -rss_limit_mb=2048 -max_total_time="$seconds"
      -dict="$root/fuzz/cmx.dict" -artifact_prefix="$artifacts/$target-" -print_final_stats=1)
if [ "$jobs" -gt 1 ]; then
  args+=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/fuzz/lsan.supp}
exec "$build/bin/$target" "${args[@]}" "$out" "$seeds"
