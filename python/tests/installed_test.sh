#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake --install puts the package where Debian's python3 finds it under the
# prefix, and the installed package uses the installed library.
#   installed_test.sh BUILD SAMPLE
set -euo pipefail
build=$1 sample=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
package=$(find "$prefix" -path '*-packages/cmxdraw/__init__.py' -print -quit)
test -n "$package" || { echo "no cmxdraw package under $prefix"; exit 1; }
site=$(dirname "$(dirname "$package")")
cd "$prefix"
env -u CMXDRAW_LIBRARY PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "$prefix" "$sample" <<'PY'
import os, sys
import cmxdraw, cmxdraw.pillow, cmxdraw.batch
prefix, sample = sys.argv[1], sys.argv[2]
library = os.path.realpath(cmxdraw._lib.path)
assert library.startswith(os.path.realpath(prefix) + "/"), library
with cmxdraw.open(sample) as drawing:
    assert drawing.page(1).render(width=64).shape[1] == 64
print("cmxdraw", cmxdraw.library_version, "from", library)
PY
