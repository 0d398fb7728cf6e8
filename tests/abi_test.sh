#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The interface of libcmxdraw, as its debug information describes it (its
# functions, and the layout of every struct they take), is the one
# tests/abi/libcmxdraw.abi records: a field added, moved or retyped in a
# public struct, a function's parameters changed, or a function gone fails.
#   abi_test.sh LIBDIR SOURCE           compare
#   abi_test.sh LIBDIR SOURCE --update  record the library's interface as the
#                                       baseline, after a deliberate change
# A library built without debug information has nothing to compare: the
# test is skipped (status 77).
set -euo pipefail
libdir=$1 source=$2 mode=${3:-}
baseline="$source/tests/abi/libcmxdraw.abi"
lib=$(ls "$libdir"/libcmxdraw.so.*.*.* 2>/dev/null | head -n 1 || true)
if [ -z "$lib" ]; then
  echo "no libcmxdraw.so in $libdir"
  exit 1
fi
for tool in abidw abidiff; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing: scripts/install-deps installs abigail-tools"
    exit 1
  fi
done
if ! readelf -S "$lib" | grep -q '\.debug_info'; then
  echo "$lib has no debug information: nothing to compare"
  exit 77
fi

if [ "$mode" = "--update" ]; then
  abidw --exported-interfaces-only --drop-private-types --headers-dir "$source/include/cmxfilter" \
    --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed --out-file "$baseline" "$lib"
  # The translation units' paths without the folder the tree was built in.
  sed -i "s|path='$source/|path='|" "$baseline"
  echo "wrote $baseline"
  exit 0
fi

status=0
report=$(abidiff "$baseline" "$lib") || status=$?
if [ "$status" -ne 0 ]; then
  echo "$report"
  echo
  echo "libcmxdraw's interface differs from tests/abi/libcmxdraw.abi (abidiff status $status)."
  echo "A deliberate change: tests/abi_test.sh BUILD/lib $source --update, and commit the baseline."
  exit 1
fi
echo "libcmxdraw's interface is the baseline's"
