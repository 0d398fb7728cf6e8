#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one fuzz target on its seed corpus:
#   fuzz/run.sh TARGET SECONDS [JOBS]
# TARGET is one of fuzz_info, fuzz_load, fuzz_handlers (the module's entry
# points and tables), fuzz_draw, fuzz_svg, fuzz_memory, fuzz_stream (cmxdraw:
# drawings opened from memory, their SVG, memory against files, items
# streamed against items kept), fuzz_options (cmxtool's option values) or
# fuzz_pages (page lists) or fuzz_pixbuf (the gdk-pixbuf loader through
# GdkPixbufLoader, fed in chunks of random sizes); the name without "fuzz_"
# does too. With CMX_FUZZ_SCALE=1 the file targets start from large seeds
# instead (drawings of 100 KiB to 1 MiB that repeat layers, pages, groups,
# characters or objects by the thousand) and take inputs of up to 4 MiB, so
# that time or memory that follows a count shows as a timeout or an OOM. The targets are
# built first if needed (clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# in build/fuzz or $CMX_FUZZ_BUILD). New corpus entries go to
# fuzz/corpus-out/TARGET, crashes and hangs to fuzz/corpus-out/artifacts
# ($CMX_FUZZ_OUT instead of fuzz/corpus-out). With JOBS above 1 the fuzzer
# runs that many processes and goes on past crashes, so that one run collects
# them all. Further libFuzzer options may follow in $CMX_FUZZ_FLAGS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  echo "usage: fuzz/run.sh TARGET SECONDS [JOBS]" >&2
  echo "  TARGET: info load handlers draw svg memory stream options pages pixbuf" >&2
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

# Runs of several targets started together share the build folder: one
# configures and builds at a time (two builds in one folder break its files).
mkdir -p "$build"
exec 8>"$build/.run-lock"
flock 8
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMX_BUILD_FUZZ=ON -DCMX_SANITIZE=address,undefined -DCMX_BUILD_BENCH=OFF -DCMX_BUILD_TESTS=ON \
    >/dev/null
fi
if [ -z "${CMX_FUZZ_BUILT:-}" ]; then
  buildJobs=$(nproc)
  if [ "$buildJobs" -gt 8 ]; then buildJobs=8; fi
  cmake --build "$build" -j "$buildJobs" --target "$target" fuzz_seeds
fi
flock -u 8
exec 8>&-

out=${CMX_FUZZ_OUT:-$root/fuzz/corpus-out}
scale=${CMX_FUZZ_SCALE:-0}
corpus=$out/$target
if [ "$scale" = 1 ]; then corpus=$out/$target-scale; fi
artifacts=$out/artifacts
mkdir -p "$corpus" "$artifacts"

# Seeds: files of every layout, byte order, instruction and table kind, the
# real samples, and every input that once crashed. The handler target takes
# one instruction or table at a time; the option and page list targets take
# text.
seeds=$out/seeds-$target
rm -rf "$seeds"
mkdir -p "$seeds"
case $target in
  fuzz_handlers)
    "$build/bin/fuzz_seeds" --handlers "$seeds" >/dev/null ;;
  fuzz_options)
    cp "$root"/fuzz/seeds/options/* "$seeds"/ ;;
  fuzz_pages)
    cp "$root"/fuzz/seeds/pages/* "$seeds"/ ;;
  *)
    if [ "$scale" = 1 ]; then
      "$build/bin/fuzz_seeds" --scale "$seeds" >/dev/null
    else
      "$build/bin/fuzz_seeds" "$seeds" >/dev/null
      samples=${CMX_SAMPLES:-$root/tests/data}
      if [ -d "$samples" ]; then
        cp "$samples"/*.cmx "$seeds"/ 2>/dev/null || true
      fi
      cp "$root"/tests/crashers/*.cmx "$seeds"/ 2>/dev/null || true
    fi ;;
esac
# The loader's inputs start with five bytes of their own (the size asked
# for, the seed of the chunk sizes): each file goes in at its natural size
# and as a thumbnail, in pieces.
if [ "$target" = fuzz_pixbuf ]; then
  for file in "$seeds"/*; do
    { printf '\000\001\002\003\004'; cat "$file"; } >"$file.natural"
    { printf '\201\377\000\252\125'; cat "$file"; } >"$file.thumbnail"
    rm "$file"
  done
fi

max_len=65536
if [ "$scale" = 1 ]; then max_len=4194304; fi
args=(-max_len=$max_len -timeout=${CMX_FUZZ_TIMEOUT:-1} -rss_limit_mb=2048 -max_total_time="$seconds"
      -artifact_prefix="$artifacts/$target-" -print_final_stats=1)
if [ "$target" != fuzz_options ] && [ "$target" != fuzz_pages ]; then
  args+=(-dict="$root/fuzz/cmx.dict")
fi
if [ "$jobs" -gt 1 ]; then
  args+=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi
# shellcheck disable=SC2206
args+=(${CMX_FUZZ_FLAGS:-})
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/fuzz/lsan.supp}
exec "$build/bin/$target" "${args[@]}" "$corpus" "$seeds"
