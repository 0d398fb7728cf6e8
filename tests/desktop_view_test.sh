#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The desktop opens what it thumbnails: installed into a scratch prefix with
# its MIME, desktop and loader caches made, the CMX type names the viewer's
# entry as its application, and opening a drawing as a double-click does
# (gio open) shows it in the image viewer on an X server of its own: the
# screen dump holds the picture cmxtool export makes.
#   desktop_view_test.sh BUILD SAMPLES SCREEN_SHOWS
# Exit status 77 (skipped) where the viewer or the X tools are missing.
set -euo pipefail
build=$1 samples=$2 screen_shows=$3
for tool in eog Xvfb xwd xdotool dbus-run-session gio update-mime-database update-desktop-database \
  desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool (scripts/install-deps installs it)"; exit 77; }
done
prefix=$(mktemp -d)
xvfb=""
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/cmxtool-view.desktop"
test -f "$entry" || { echo "no desktop entry installed"; exit 1; }
desktop-file-validate "$entry"
loader=$(find "$prefix" -name libpixbufloader-cmx.so -print -quit)
test -n "$loader" || { echo "no pixbuf loader installed"; exit 1; }

# The caches a package's scripts make, and a session that sees only them.
"$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" "$loader" >"$prefix/loaders.cache"
update-mime-database "$prefix/share/mime" >/dev/null 2>&1
update-desktop-database "$prefix/share/applications"
mkdir -p "$prefix/home"
export HOME="$prefix/home" XDG_DATA_HOME="$prefix/home/.local/share" XDG_CONFIG_HOME="$prefix/home/.config"
export XDG_CACHE_HOME="$prefix/home/.cache" XDG_DATA_DIRS="$prefix/share:/usr/share"
export GDK_PIXBUF_MODULE_FILE="$prefix/loaders.cache"
unset XDG_CONFIG_DIRS

mime=$(gio mime image/x-cmx)
grep -q "Default application for .image/x-cmx.: cmxtool-view.desktop" <<<"$mime" ||
  { echo "gio mime image/x-cmx said:"; echo "$mime"; exit 1; }
drawing="$prefix/star5.cmx"
cp "$samples/star5.cmx" "$drawing"
type=$(gio info -a standard::content-type "$drawing" | sed -n 's/.*standard::content-type: //p')
test "$type" = image/x-cmx || { echo "the drawing's type is '$type'"; exit 1; }
"$prefix/bin/cmxtool" export "$drawing" -o "$prefix/star5.png"

# An X server of its own, on the first free display it finds.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$prefix/display" >"$prefix/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 60); do
  [ -s "$prefix/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 1
done
[ -s "$prefix/display" ] || { echo "Xvfb did not start:"; cat "$prefix/xvfb.log"; exit 1; }
export DISPLAY=":$(head -1 "$prefix/display")"

# Opened as a double-click opens it; the screen is looked at until the
# viewer shows the picture (or a minute has gone by).
cat >"$prefix/session.sh" <<'SESSION'
set -u
gio open "$1"
timeout 60 xdotool search --sync --onlyvisible --name "star5.cmx" >/dev/null || { echo "no window for star5.cmx"; exit 1; }
for _ in $(seq 60); do
  xwd -root -silent >"$2/screen.xwd"
  "$3" "$2/screen.xwd" "$2/star5.png" >"$2/shown" && exit 0
  sleep 1
done
cat "$2/shown"
exit 1
SESSION
dbus-run-session -- bash "$prefix/session.sh" "$drawing" "$prefix" "$screen_shows" 2>"$prefix/session.err" ||
  { echo "the viewer did not show the drawing"; cat "$prefix/session.err"; exit 1; }
cp "$prefix/screen.xwd" "$build/desktop-view.xwd"
echo "gio mime image/x-cmx names cmxtool-view.desktop; opened, the image viewer $(cat "$prefix/shown")"
