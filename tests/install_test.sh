#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds a host outside the
# tree from the installed package (CMake and pkg-config) and runs it on a sample.
set -euo pipefail
build=$1 source=$2 sample=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$source/tests/install_host" -B "$prefix/host-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/host-build" >/dev/null
"$prefix/host-build/install_host" "$sample" | tee "$prefix/out"
grep -q "result 1 format 261 pages 1 image bytes 15000" "$prefix/out"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cc -o "$prefix/pc_host" "$source/tests/install_host/host.c" $(pkg-config --cflags --libs cmxfilter) \
  -Wl,-rpath,"$prefix/lib"
"$prefix/pc_host" "$sample" >/dev/null
test -x "$prefix/bin/cmxtool"
echo "installed package works"
