#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every shared library in a folder exports exactly the C functions its list in
# tests/symbols/ names, each at the symbol version the list gives and declared
# in a public header (a private version's in a header of the tree only), and
# carries the soname of its interface version.
#   symbols_test.sh LIBDIR SOURCE SOVERSION
set -euo pipefail
libdir=$1 source=$2 soversion=$3
failed=0 checked=0
for lib in "$libdir"/lib*.so.*; do
  [ -f "$lib" ] && [ ! -L "$lib" ] || continue
  file=$(basename "$lib")
  name=${file%%.so.*}
  checked=$((checked + 1))
  list="$source/tests/symbols/$name.txt"
  if [ ! -f "$list" ]; then
    echo "$file: no list of its exported symbols (tests/symbols/$name.txt)"
    failed=1
    continue
  fi
  got=$(nm -D --defined-only --format=posix "$lib" | awk '{print $1}' | sort)
  want=$(grep -v '^#' "$list" | sed '/^$/d' | sort)
  if [ "$got" != "$want" ]; then
    echo "$file exports what its list does not say (>) or lacks what it says (<):"
    diff <(echo "$want") <(echo "$got") || true
    failed=1
  fi
  for entry in $want; do
    # A version node's own name (CMXDRAW_1.0) stands alone.
    [[ "$entry" =~ ^[A-Z0-9_.]+$ ]] && continue
    # The list gives each symbol as nm shows it: NAME@@VERSION where the
    # library versions its symbols (the module's entry points, looked up by
    # name, are plain).
    symbol=${entry%%@*} version=${entry##*@}
    # A function of a private version is for the programs of the tree only:
    # declared in a header of the tree, never in an installed one.
    headers="$source/include"
    [[ "$version" == *_PRIVATE ]] && headers="$source/src"
    if ! grep -rqE "\\b$symbol\\(" "$headers"; then
      echo "$file: $symbol is declared in no header of $headers"
      failed=1
    fi
    if [[ "$version" == *_PRIVATE ]] && grep -rqE "\\b$symbol\\(" "$source/include"; then
      echo "$file: $symbol, private, is declared in an installed header"
      failed=1
    fi
  done
  # A toolkit function left to the dynamic linker would be looked up from
  # the program first, and an application's function of that name called
  # instead: the libraries reach the toolkit's through its own handle.
  unbound=$(nm -D --undefined-only --format=posix "$lib" | awk '{print $1}' | grep -E '^(kernel|vector|font)[A-Z]' || true)
  if [ -n "$unbound" ]; then
    echo "$file leaves toolkit functions to the dynamic linker:" $unbound
    failed=1
  fi
  soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
  if [ "$soname" != "$name.so.$soversion" ]; then
    echo "$file: soname '$soname', expected $name.so.$soversion"
    failed=1
  fi
done
if [ "$checked" -eq 0 ]; then
  echo "no shared library in $libdir"
  exit 1
fi
[ "$failed" -eq 0 ] && echo "$checked libraries export only their documented C functions"
exit "$failed"
