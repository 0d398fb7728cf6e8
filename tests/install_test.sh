#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix, checks what the installed
# libraries export, then builds hosts outside the tree from the installed
# package alone, with CMake and with pkg-config, at the strictest warnings:
# the small identifying host and the examples. The examples run on every
# sample; the vector path's PNG must hold the very picture cmxtool export
# writes (the two programs use different PNG writers), and the cmxdraw
# thumbnail's pixels those cmxtool export makes at its size.
#   install_test.sh BUILD SOURCE SAMPLES_DIR SOVERSION
set -euo pipefail
build=$1 source=$2 samples=$3 soversion=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
strict="-Wall -Wextra -Wpedantic -Werror"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libcmxfilter.so -print -quit)")
"$source/tests/symbols_test.sh" "$libdir" "$source" "$soversion"

# CMake: find_package(cmxfilter) and cmxfilter::cmxfilter alone; the
# examples as installed beside the documentation.
examples="$prefix/share/doc/cmxfilter/examples"
test -f "$examples/CMakeLists.txt"
for project in "$source/tests/install_host" "$examples"; do
  cmake -S "$project" -B "$prefix/build-$(basename "$project")" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$strict" >/dev/null
  cmake --build "$prefix/build-$(basename "$project")" >/dev/null
done
"$prefix/build-install_host/install_host" "$samples/rectangle.cmx" | tee "$prefix/out"
grep -q "result 1 format 261 pages 1 image bytes 15000" "$prefix/out"

# pkg-config: one module names everything, and says how to find it at run time.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
rpath=$(pkg-config --variable=rpath cmxfilter)
mkdir -p "$prefix/pc"
# shellcheck disable=SC2046
cc $strict -o "$prefix/pc/install_host" "$source/tests/install_host/host.c" \
  $(pkg-config --cflags --libs cmxfilter) $rpath
# shellcheck disable=SC2046
cc $strict -o "$prefix/pc/bitmap_to_ppm" "$source/examples/bitmap_to_ppm.c" \
  $(pkg-config --cflags --libs cmxfilter) $rpath
# shellcheck disable=SC2046
cc $strict -o "$prefix/pc/vector_to_cairo" "$source/examples/vector_to_cairo.c" \
  $(pkg-config --cflags --libs cmxfilter cairo) $rpath
# shellcheck disable=SC2046
cc $strict -o "$prefix/pc/same_pixels" "$source/tests/install_host/same_pixels.c" $(pkg-config --cflags --libs cairo)
"$prefix/pc/install_host" "$samples/rectangle.cmx" >/dev/null
for name in ombkernel ombvector; do
  pkg-config --exists --print-errors "$name = $(pkg-config --modversion cmxfilter)"
done

test -x "$prefix/bin/cmxtool"
count=0
for sample in "$samples"/*.cmx; do
  name=$(basename "$sample" .cmx)
  out="$prefix/run/$name"
  mkdir -p "$out"
  # The examples paint on white; cmxtool export is transparent unless told.
  "$prefix/bin/cmxtool" export "$sample" -o "$out/cmxtool.png" -b white 2>/dev/null
  for kind in build-examples pc; do
    "$prefix/$kind/vector_to_cairo" "$sample" "$out/$kind.png" >/dev/null
    "$prefix/pc/same_pixels" "$out/cmxtool.png" "$out/$kind.png" ||
      { echo "$name: $kind vector_to_cairo differs from cmxtool export"; exit 1; }
    "$prefix/$kind/bitmap_to_ppm" "$sample" "$out/$kind.ppm" 120 90 2>/dev/null
  done
  cmp "$out/build-examples.ppm" "$out/pc.ppm"
  # A binary PPM of 120 x 90: its header, every row, and something drawn on the black ground.
  head -c 14 "$out/pc.ppm" | cmp - <(printf 'P6\n120 90\n255\n')
  test "$(stat -c %s "$out/pc.ppm")" -eq $((14 + 120 * 90 * 3))
  test "$(tail -c +15 "$out/pc.ppm" | tr -d '\000' | wc -c)" -gt 0
  count=$((count + 1))
done
test "$count" -gt 0
# The vector path onto Cairo's document surfaces.
"$prefix/pc/vector_to_cairo" "$samples/rectangle.cmx" "$prefix/run/page.pdf" >/dev/null
"$prefix/pc/vector_to_cairo" "$samples/rectangle.cmx" "$prefix/run/page.svg" >/dev/null
head -c 5 "$prefix/run/page.pdf" | grep -q '%PDF-'
grep -q '<svg' "$prefix/run/page.svg"

# cmxdraw: the thumbnail example, by find_package and by pkg-config, at the
# natural size and in a 128-pixel box, has exactly the pixels of cmxtool
# export at that size.
# shellcheck disable=SC2046
cc $strict -o "$prefix/pc/thumbnail" "$source/examples/thumbnail.c" \
  $(pkg-config --cflags --libs cmxdraw) $(pkg-config --variable=rpath cmxdraw)
# shellcheck disable=SC2046
cc -o "$prefix/same_pixels" "$source/tests/install_host/same_pixels.c" $(pkg-config --cflags --libs cairo)
thumbnails=0
for sample in "$samples"/*.cmx; do
  name=$(basename "$sample" .cmx)
  out="$prefix/run/$name"
  for box in 0 128; do
    for kind in build-examples pc; do
      made="$out/thumbnail-$box-$kind.png"
      line=$("$prefix/$kind/thumbnail" "$sample" "$made" "$box")
      size=$(echo "$line" | sed -n 's/.*: \([0-9]*\) x \([0-9]*\)$/\1 \2/p')
      [ -n "$size" ] || { echo "$name: thumbnail said '$line'"; exit 1; }
      read -r width height <<<"$size"
      reference="$out/cmxtool-$box.png"
      if [ "$box" = 0 ]; then
        "$prefix/bin/cmxtool" export "$sample" -o "$reference" -b none 2>/dev/null
      else
        "$prefix/bin/cmxtool" export "$sample" -o "$reference" -b none -w "$width" -H "$height" 2>/dev/null
      fi
      "$prefix/same_pixels" "$made" "$reference"
      thumbnails=$((thumbnails + 1))
    done
  done
done

# inspect, built both ways, tells the same of a drawing of three pages: its
# layers by name, its objects, and the object under a point of each.
# shellcheck disable=SC2046
cc $strict -o "$prefix/pc/inspect" "$examples/inspect.c" \
  $(pkg-config --cflags --libs cmxdraw) $(pkg-config --variable=rpath cmxdraw)
for kind in build-examples pc; do
  "$prefix/$kind/inspect" "$samples/pages_3_layers.cmx" >"$prefix/run/inspect-$kind"
  "$prefix/$kind/inspect" "$samples/pages_3_layers.cmx" 1 1 >>"$prefix/run/inspect-$kind"
done
cmp "$prefix/run/inspect-build-examples" "$prefix/run/inspect-pc"
for line in "page 3: 2 layers, 5 objects" "  layer 1: Shapes" "on page 1: object 1" "at 1.00 1.00 on page 1: object 0"; do
  grep -qF -- "$line" "$prefix/run/inspect-pc" || { echo "inspect did not say '$line'"; cat "$prefix/run/inspect-pc"; exit 1; }
done

# The snippets of docs/api.md compile as they stand against the installed header.
{
  printf '#include <stdio.h>\n#include <stdlib.h>\n#include <cmxfilter/cmxdraw.h>\n'
  awk '/^```c$/ { on = 1; next } /^```$/ { on = 0 } on' "$source/docs/api.md"
} >"$prefix/api_snippets.c"
test "$(grep -c '^int \|^unsigned char\* ' "$prefix/api_snippets.c")" -eq 5
# shellcheck disable=SC2046
cc $strict -c -o "$prefix/api_snippets.o" "$prefix/api_snippets.c" $(pkg-config --cflags cmxdraw)

# The desktop, where the system keeps it: the installed loader finds its
# libraries from where it lies, and with its MIME type and a loader cache
# made for it the thumbnailer makes a 128-pixel thumbnail.
desktop="no gdk-pixbuf loader built"
loader=$(find "$prefix" -name libpixbufloader-cmx.so -print -quit)
if [ -n "$loader" ]; then
  test -f "$prefix/share/thumbnailers/cmx.thumbnailer"
  test -f "$prefix/share/mime/packages/cmxfilter.xml"
  case "$loader" in */gdk-pixbuf-2.0/*/loaders/*) ;; *) echo "loader installed at $loader"; exit 1 ;; esac
  "$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" "$loader" >"$prefix/loaders.cache"
  grep -q '"image/x-cmx"' "$prefix/loaders.cache"
  update-mime-database "$prefix/share/mime" >/dev/null 2>&1
  XDG_DATA_HOME="$prefix/share" GDK_PIXBUF_MODULE_FILE="$prefix/loaders.cache" \
    gdk-pixbuf-thumbnailer -s 128 "$samples/star5.cmx" "$prefix/run/thumbnail.png"
  head -c 8 "$prefix/run/thumbnail.png" | cmp -s - <(printf '\211PNG\r\n\032\n')
  desktop="the installed loader thumbnails"
fi
# A system with the libraries and not their development files (no .so
# links): the programs built find the libraries by soname, and cmxdraw its
# module, so drawings still open and paint.
find "$prefix" -name 'lib*.so' -type l -delete
test -z "$(find "$prefix" -name 'lib*.so' -type l)"
"$prefix/pc/thumbnail" "$samples/star5.cmx" "$prefix/run/runtime-only.png" 128 >/dev/null
"$prefix/same_pixels" "$prefix/run/runtime-only.png" "$prefix/run/star5/cmxtool-128.png"
"$prefix/bin/cmxtool" export "$samples/star5.cmx" -o "$prefix/run/runtime-only-cmxtool.png" -b none 2>/dev/null
"$prefix/same_pixels" "$prefix/run/runtime-only-cmxtool.png" "$prefix/run/star5/cmxtool-0.png"
"$prefix/pc/inspect" "$samples/star5.cmx" | grep -q "on page 1: object"

echo "installed package works: $count samples through both examples, each built two ways;" \
  "$thumbnails cmxdraw thumbnails with cmxtool's pixels; $desktop"
