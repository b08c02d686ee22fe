#!/usr/bin/env bash
# Shows the Windows updater at work under Wine: builds lumen-updater.exe (i686 by default, x86_64
# where the machine cannot run 32-bit programs, or the one named) with the demo's root key, in
# build-demo-windows/<arch>/ (build-windows/<arch>/ stays the tests' unsigned build), publishes key
# set 1 and release 2.0 of the Win32 sample program, signed with the demo's keys
# (build-demo/demo-keys/, shared with scripts/run-demo.sh), on a loopback HTTP server at the host
# the updater is built for (127.0.0.1:8470), puts release 1.0 as Lumen_Courier.exe beside the
# updater in build-demo-windows/<arch>/demo/, starts it and opens the updater, both under Wine in a
# prefix of the demo's own.
# With a display you use the window yourself; the demo ends when the updater closes. Without one,
# the demo runs on a private Xvfb, goes through the check, the offer, the question to close the
# running program and the update by itself, saves screenshots of each step in the demo folder and
# fails unless the file beside the updater is then release 2.0, the updater's trusted state
# (Lumen_Courier.exe.trust) is beside it and that release was started.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
arch=${1:-}
case "$arch" in
  "" | i686 | x86_64) ;;
  *) echo "usage: scripts/run-demo-windows.sh [i686|x86_64]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
bash scripts/install-windows-deps.sh
source scripts/wine-loader.sh
if [ -z "$arch" ]; then
  arch=$(wine_default_arch)
  if [ "$arch" != i686 ]; then
    echo "run-demo-windows.sh: $(wine_cannot_run); showing the x86_64 build instead" >&2
  fi
elif [ "$arch" = i686 ] && ! wine_runs "$(wine_loader i686)"; then
  echo "run-demo-windows.sh: $(wine_cannot_run)" >&2
  exit 1
fi
WINELOADER=$(wine_loader "$arch")
export WINELOADER
source scripts/demo-common.sh
demo_keys "$root/build-demo/demo-keys"
# The publisher is a Linux tool, built in the Linux demo's folder; the release it signs is the
# Windows sample program.
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMEN_ROOT_KEYS="demo-root=$keys/root-key.pub.pem" -DLUMEN_ROOT_THRESHOLD=1 >/dev/null
cmake --build build-demo -j"$(nproc)" --target publish-release
build=$root/build-demo-windows/$arch
# Configured as scripts/build-windows.sh does it, but with the root key instead of
# LUMEN_ALLOW_UNSIGNED; RelWithDebInfo for the same reason.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-$arch.cmake" \
  -DLUMEN_ROOT_KEYS="demo-root=$keys/root-key.pub.pem" -DLUMEN_ROOT_THRESHOLD=1 >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumen-updater lumen-courier-sample-v1 \
  lumen-courier-sample-v2 window-driver

host_port=$(sed -n 's/^LUMEN_UPDATE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
host=${host_port%%:*}
port=80
[[ $host_port == *:* ]] && port=${host_port##*:}
demo_check_port "$host" "$port" "cmake -S . -B $build -DLUMEN_UPDATE_HOST=127.0.0.1:8471 && bash $0 $arch"

demo=$build/demo
samples=$build/tests/companion
driver=$build/tests/gui/window-driver.exe
# The demo's own prefix: the tests' prefix in the build folder is not disturbed by it.
export WINEPREFIX=$build/demo-wine-prefix WINEDEBUG=-all
# A Russian system, as the updater's users have (ANSI 1251, OEM 866): Wine takes it from the locale,
# and it reads the titles given to the window driver in the locale's encoding too.
export LANG=ru_RU.UTF-8 LC_ALL='' LC_NUMERIC=C
pids=()
cleanup() {
  wineserver -k 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
# A wineserver left from an earlier run would keep the display it was started on.
wineserver -k 2>/dev/null || true

rm -rf "$demo"
mkdir -p "$demo/www/quorvale"
# Release 2.0 carries a build of the updater too: the updater as built with a line of its own
# after it (Windows loads a program the same with bytes after its end), which the updater puts in
# place of itself after the program.
new_updater=$demo/lumen-updater-2.0.exe
{ cat "$build/app/lumen-updater.exe"; printf '\r\n; lumen-updater of release 2.0\r\n'; } \
  >"$new_updater"
demo_publish build-demo/tools/publish-release "$samples/lumen-courier-sample-v2.exe" \
  "$demo/www/quorvale" --updater "windows-$arch=$new_updater"
cp "$build/app/lumen-updater.exe" "$demo/"
cp "$samples/lumen-courier-sample-v1.exe" "$demo/Lumen_Courier.exe"
echo "Installed sample: version 1.0 in $demo; published: version 2.0, signed, with a new build" \
  "of the updater"

demo_start_server "$host" "$port" "$demo/www" "$demo/server.log" --pace 4
archive=$(demo_signed_archive "$demo/www/quorvale")
echo "Serving http://$host_port/quorvale/: keyset.1, Lumen_Courier.release, update.md5 and" \
  "${archive##*/} (the archive over about 4 s)"

headless=0
if [[ -z ${DISPLAY:-} ]]; then
  headless=1
  demo_start_xvfb "$demo/display"
fi
# Wine's desktop is made on the display its wineserver starts with, so DISPLAY comes first.
bash scripts/wine-prefix.sh "$WINEPREFIX"

# The old program runs, as it would on a user's desk; an update asks it to close. It notes each
# start and close request in Lumen_Courier.exe.log beside itself.
log=$demo/Lumen_Courier.exe.log
(cd "$demo" && exec "$WINELOADER" Lumen_Courier.exe) >/dev/null 2>&1 &
pids+=("$!")
for ((i = 0; i < 300; i++)); do
  grep -q "^started 1.0" "$log" 2>/dev/null && break
  sleep 0.1
done
grep -q "^started 1.0" "$log" 2>/dev/null || { echo "Release 1.0 did not start under Wine" >&2; exit 1; }

# The new build of the updater takes its name a moment after the old one has ended.
await_new_updater() {
  for ((i = 0; i < 300; i++)); do
    cmp -s "$demo/lumen-updater.exe" "$new_updater" && return 0
    sleep 0.1
  done
  return 1
}

if ((headless == 0)); then
  (cd "$demo" && "$WINELOADER" lumen-updater.exe) || true
  if cmp -s "$demo/Lumen_Courier.exe" "$samples/lumen-courier-sample-v2.exe"; then
    echo "Lumen_Courier.exe beside the updater is now release 2.0"
  else
    echo "Lumen_Courier.exe beside the updater is still release 1.0"
  fi
  if await_new_updater; then
    echo "lumen-updater.exe is now release 2.0's build of the updater"
  fi
  exit 0
fi

drive() { "$WINELOADER" "$driver" "$@" </dev/null; }
shot() {
  sleep 0.5 # let the last paint finish before the picture is taken
  import -window root "$demo/$1"
}

(cd "$demo" && exec "$WINELOADER" lumen-updater.exe) >/dev/null 2>&1 &
updater_pid=$!
pids+=("$updater_pid")
drive await "Модуль обновления"
shot window.png
drive click "Модуль обновления" "Проверить наличие обновлений"
# The published release differs from the installed one, so the check offers it.
drive await "Информация"
echo "Offer: $(drive text "Информация")"
shot offer.png
drive answer "Информация" yes
# The old program still runs, so the updater asks to close it; Yes again.
drive await "Внимание"
question=$(drive text "Внимание")
echo "Question: $question"
shot close-request.png
[[ $question == *"Закрыть?"* ]] || { echo "The updater reported a failure instead" >&2; exit 1; }
drive answer "Внимание" yes
# The program is in place and started; then the updater replaces itself and says so.
drive await "Информация"
echo "Then: $(drive text "Информация")"
shot updater-updated.png
drive answer "Информация" ok
demo_await_updater_exit "$updater_pid" 60
for ((i = 0; i < 300; i++)); do
  grep -q "^started 2.0" "$log" && break
  sleep 0.1
done
drive await "Lumen_courier" || true
shot after.png

status=0
if cmp -s "$demo/Lumen_Courier.exe" "$samples/lumen-courier-sample-v2.exe"; then
  echo "Updated: Lumen_Courier.exe beside the updater is byte for byte release 2.0"
else
  echo "Lumen_Courier.exe beside the updater is not release 2.0" >&2
  status=1
fi
# The updater writes its trusted state only on the way to installing a release it verified.
if await_new_updater; then
  echo "Updated itself: lumen-updater.exe is release 2.0's build"
else
  echo "lumen-updater.exe is not release 2.0's build of the updater" >&2
  status=1
fi
if [[ ! -s $demo/Lumen_Courier.exe.trust ]]; then
  echo "The updater left no trusted state beside the program" >&2
  status=1
fi
if started=$(grep "^started 2.0" "$log"); then
  echo "Release 2.0 was started: $started"
else
  echo "Release 2.0 was not started" >&2
  status=1
fi
echo "What the sample program lived through:"
sed 's/^/  /' "$log"
echo "Screenshots in $demo: window.png, offer.png, close-request.png, updater-updated.png, after.png"
exit "$status"
