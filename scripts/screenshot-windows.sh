#!/usr/bin/env bash
# Takes the picture of the Windows updater's window as it opens (docs/window-windows.png): the
# program runs under Wine in a prefix of its own, on a private Xvfb, on a Russian system (ANSI
# code page 1251) with Wine's Tahoma, inside Wine's virtual desktop so the window has its title
# bar; the picture is the window, frame and title bar included.
# Usage: scripts/screenshot-windows.sh [lumen-updater.exe] [picture.png]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
# Wine, Xvfb and the Russian locale come with the Windows build's packages; ImageMagick with the
# project's own.
bash "$here/scripts/install-windows-deps.sh" >/dev/null
source "$here/scripts/wine-loader.sh"
exe=$(realpath "${1:-$here/build-windows/$(wine_default_arch)/app/lumen-updater.exe}")
out=$(realpath -m "${2:-$here/docs/window-windows.png}")
command -v import >/dev/null || bash "$here/scripts/install-deps.sh" >/dev/null
locale -a | grep -qi '^ru_RU.utf8$' || localedef -i ru_RU -f UTF-8 ru_RU.UTF-8

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the descriptor given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

export WINEPREFIX="$work/prefix" WINEDEBUG=-all LANG=ru_RU.UTF-8 LC_NUMERIC=C
WINELOADER=$(wine_loader "$(pe_arch "$exe")")
export WINELOADER
if ! wine_runs "$WINELOADER"; then
  echo "screenshot-windows.sh: $(wine_cannot_run); give it the x86_64 build's program" >&2
  exit 1
fi
bash "$here/scripts/wine-prefix.sh" "$WINEPREFIX"

# The updater reads nothing at start, so a copy alone in a folder opens as a user sees it.
mkdir -p "$work/app"
cp "$exe" "$work/app/"
(cd "$work/app" && "$WINELOADER" "$(basename "$exe")" >/dev/null 2>&1 &)
# The window is centred on the desktop; it has appeared once the desktop is no longer plain.
for _ in $(seq 60); do
  sleep 0.5
  import -window root -crop 800x600+0+0 +repage "$work/desktop.png"
  size=$(convert "$work/desktop.png" -fuzz 1% -trim -format '%wx%h' info: 2>/dev/null)
  [ "$size" != "800x600" ] && [ "$size" != "1x1" ] && break
done
sleep 1  # the first paint
import -window root -crop 800x600+0+0 +repage "$work/desktop.png"
# Only the window differs from the desktop's plain colour.
convert "$work/desktop.png" -fuzz 1% -trim +repage "$out"
echo "screenshot-windows: $(identify -format '%wx%h' "$out") window in $out"
