#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every program and shared library of the build looks for libraries only
# relative to where it lies: each entry of its RUNPATH starts at $ORIGIN, and
# none is empty (an empty entry is the current folder, searched for every
# library at every start, and a library left there would be loaded).
#   runpath_test.sh BUILD_DIR
set -euo pipefail
build=$1
checked=0 failed=0
while IFS= read -r -d '' file; do
  head -c 4 "$file" | cmp -s - <(printf '\177ELF') || continue
  runpath=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
  rpath=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(RPATH).*\[\(.*\)\]$/\1/p')
  if [ -n "$rpath" ]; then
    echo "${file#"$build"/}: an RPATH ($rpath), which LD_LIBRARY_PATH cannot override"
    failed=1
  fi
  [ -n "$runpath" ] || continue
  checked=$((checked + 1))
  IFS=: read -r -a entries <<<"$runpath:"
  for entry in "${entries[@]}"; do
    case "$entry" in
      '') echo "${file#"$build"/}: RUNPATH '$runpath' has an empty entry (the current folder)"; failed=1 ;;
      '$ORIGIN'|'$ORIGIN/'*) ;;
      *) echo "${file#"$build"/}: RUNPATH entry '$entry' does not start at \$ORIGIN"; failed=1 ;;
    esac
  done
done < <(find "$build/bin" "$build/lib" -type f \( -perm -u+x -o -name '*.so*' \) -print0)
[ "$checked" -gt 0 ] || { echo "no program or library with a RUNPATH under $build"; exit 1; }
[ "$failed" -eq 0 ] && echo "$checked programs and libraries look for libraries only beside themselves"
exit "$failed"
