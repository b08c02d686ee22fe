#!/usr/bin/env bash
# Shows the updater at work: installs what is missing, builds every program `cmake --install`
# installs, publishes a sample release on a loopback HTTP server at the host the updater is built
# for (127.0.0.1:8470 by default) that sends the archive over a few seconds, puts an old sample
# Lumen_Courier.exe beside the updater, starts it and opens the updater.
# It builds in a folder of its own, build-demo/, so that the demo's root key is never built into the
# updater of build/, the folder that gets installed. The demo's keys are made on its first run
# (build-demo/demo-keys/): a root key, whose public half is built into the updater and which signs
# the key set, and the release key that key set names, which signs the release; so the updater
# installs only what they signed.
# With a display you use the window yourself; close it to end the demo (with --tampered the server
# first offers an archive changed after signing, which the updater refuses). Without one, the demo
# runs on a private Xvfb, shows a tampered archive refused, goes through the check and the update
# itself and saves screenshots in build-demo/demo/runs/<time>/, the latest run's also in
# build-demo/demo/. Either way it ends saying which version is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
tampered_first=0
case "${1:-}" in
  "") ;;
  --tampered) tampered_first=1 ;;
  *) echo "usage: scripts/run-demo.sh [--tampered]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
source scripts/demo-common.sh
build=$root/build-demo
demo_keys "$build/demo-keys"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMEN_ROOT_KEYS="demo-root=$keys/root-key.pub.pem" -DLUMEN_ROOT_THRESHOLD=1 >/dev/null
# The last run's update replaced the updater with release 2.0's build of it; it is linked anew, so
# that every run starts from the updater as built.
rm -f "$build/app/lumen-updater"
cmake --build "$build" -j"$(nproc)" --target lumen-programs lumen-courier-sample-v1 \
  lumen-courier-sample-v2

updater=$build/app/lumen-updater
app_dir=$build/app
demo=$build/demo
samples=$build/tests/companion
host_port=$(sed -n 's/^LUMEN_UPDATE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
host=${host_port%%:*}
port=80
[[ $host_port == *:* ]] && port=${host_port##*:}

demo_check_port "$host" "$port" \
  "cmake -S . -B build-demo -DLUMEN_UPDATE_HOST=127.0.0.1:8471 && bash scripts/run-demo.sh"

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The release, published the way people who publish updates do it: the key set, the new sample
# zipped as the updater expects it under its own name, the signed release metadata naming it and
# the digest, all checked with the updater's own readers. Screenshots of earlier runs stay in runs/.
rm -rf "$demo/www" "$demo"/*.png "$demo/server.log" "$demo/halfway" "$demo/display"
mkdir -p "$demo/www/quorvale"
# Release 2.0 carries a build of the updater too: the updater as built with a line of its own
# after it (a program runs the same with bytes after its end), which the updater puts in place of
# itself after the program.
new_updater=$demo/lumen-updater-2.0
{ cat "$updater"; printf '\n# lumen-updater of release 2.0\n'; } >"$new_updater"
demo_publish "$build/tools/publish-release" "$samples/lumen-courier-sample-v2" "$demo/www/quorvale" \
  --updater "linux-$(uname -m)=$new_updater"
# A copy of the archive the metadata names with one byte changed after signing, as a man in the
# middle would serve it.
archive=$(demo_signed_archive "$demo/www/quorvale")
cp "$archive" "$demo/genuine.zip"
cp "$archive" "$demo/tampered.zip"
middle=$(($(stat -c %s "$archive") / 2))
changed=$((($(od -An -tu1 -j "$middle" -N1 "$archive") + 1) % 256))
# shellcheck disable=SC2059 # the format is the escape of the one byte to write
printf "\\$(printf '%03o' "$changed")" |
  dd of="$demo/tampered.zip" bs=1 seek="$middle" conv=notrunc status=none
serve_archive() { cp "$demo/$1.zip" "$archive"; }
cp "$samples/lumen-courier-sample-v1" "$app_dir/Lumen_Courier.exe"
# What the last run's update left trusted would refuse this run's release, whose series starts anew.
rm -f "$app_dir/Lumen_Courier.exe.trust"
echo "Installed sample: version $("$app_dir/Lumen_Courier.exe" --version); published: version 2.0, signed," \
  "with a new build of the updater"
updater_is_new() { cmp -s "$updater" "$new_updater"; }
say_updater() {
  if updater_is_new; then
    echo "The updater replaced itself: $updater is release 2.0's build, ending with" \
      "\"$(tail -n 1 "$updater")\""
  else
    echo "The updater is still the one built here"
  fi
}

demo_start_server "$host" "$port" "$demo/www" "$demo/server.log" --pace 4 \
  --halfway-file "$demo/halfway"
echo "Serving http://$host_port/quorvale/: keyset.1, Lumen_Courier.release, update.md5 and" \
  "${archive##*/} (the archive over about 4 s)"

headless=0
if [[ -z ${DISPLAY:-} ]]; then
  headless=1
  demo_start_xvfb "$demo/display"
fi

# The old program runs, as it would on a user's desk; an update asks it to close. It goes to the
# top left corner, clear of the updater, which opens in the middle of the screen.
(cd "$app_dir" && exec ./Lumen_Courier.exe) >/dev/null 2>&1 &
pids+=("$!")
companion=$(timeout 10 xdotool search --sync --onlyvisible --name '^Lumen_courier$' 2>/dev/null |
  head -n 1) || true
[[ -n $companion ]] && xdotool windowmove "$companion" 24 24 2>/dev/null || true

if ((headless == 0)); then
  if ((tampered_first)); then
    serve_archive tampered
    echo "The server now offers an archive changed after signing: \"Обновить\" must end in the warning"
    echo "and leave version 1.0 running. Close the updater to go on with the genuine release."
    "$updater" || true
    echo "Lumen_Courier.exe beside the updater is still version $("$app_dir/Lumen_Courier.exe" --version)"
    serve_archive genuine
  fi
  "$updater" || true
  echo "Installed: Lumen_Courier.exe beside the updater is version" \
    "$("$app_dir/Lumen_Courier.exe" --version)"
  say_updater
  exit 0
fi

# Titles are Cyrillic, so they are read from _NET_WM_NAME, which only UTF-8 aware tools show.
find_window() {
  local id
  for id in $(xdotool search --onlyvisible --classname lumen-updater 2>/dev/null); do
    if LC_ALL=C.UTF-8 xprop -id "$id" _NET_WM_NAME 2>/dev/null | grep -qF "= \"$1\""; then
      echo "$id"
      return 0
    fi
  done
  return 1
}
wait_window() {
  local i id
  for ((i = 0; i < 150; i++)); do
    id=$(find_window "$1") && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "No window titled \"$1\" appeared (the release server's log: $demo/server.log)" >&2
  return 1
}

run=$demo/runs/$(date -u +%Y%m%d-%H%M%S)
mkdir -p "$run"
shot() { import -window "$1" "$run/$2"; }

"$updater" &
updater_pid=$!
pids+=("$updater_pid")
window=$(wait_window "Модуль обновления")
sleep 0.5 # let the first paint finish before the picture is taken
shot "$window" window.png
eval "$(xdotool getwindowgeometry --shell "$window")"

# First a man in the middle: the archive no longer matches its signed digest, so "Обновить" ends
# in the warning, the old program keeps running and nothing is written.
serve_archive tampered
xdotool mousemove $((X + 292)) $((Y + 44)) click 1
box=$(wait_window "Внимание")
sleep 0.3
shot root tampered.png
xdotool windowfocus "$box" key Return
for ((i = 0; i < 50; i++)); do
  find_window "Внимание" >/dev/null || break
  sleep 0.1
done
if [[ $("$app_dir/Lumen_Courier.exe" --version) != 1.0 ]] || [[ -e $app_dir/Lumen_Courier.exe.trust ]]; then
  echo "The updater installed a tampered archive" >&2
  exit 1
fi
echo "Refused: an archive changed after signing (Lumen_Courier.exe is still version 1.0)"
serve_archive genuine
rm -f "$demo/halfway"

xdotool mousemove $((X + 112)) $((Y + 44)) click 1
# The published release differs from the installed one, so the check offers it.
box=$(wait_window "Информация")
sleep 0.5
shot root offer.png
xdotool windowfocus "$box" key Return # Enter answers Yes, the first button
# Half-way through the archive the bar is part-filled and the counter counts.
for ((i = 0; i < 150; i++)); do
  [[ -s $demo/halfway ]] && break
  sleep 0.1
done
[[ -s $demo/halfway ]] || { echo "The updater did not download the release" >&2; exit 1; }
sleep 0.3
shot root download.png
# The old program still runs, so the updater asks to close it; Yes again.
box=$(wait_window "Внимание")
sleep 0.3
shot root close-request.png
xdotool windowfocus "$box" key Return
# The program is in place and started; then the updater replaces itself and says so.
box=$(wait_window "Информация")
sleep 0.3
shot root updater-updated.png
xdotool windowfocus "$box" key Return
demo_await_updater_exit "$updater_pid" 30
sleep 1
shot root after.png
cp "$run"/*.png "$demo/"
echo "Screenshots in $run (the latest also in $demo):"
echo "  window.png, tampered.png, offer.png, download.png, close-request.png, updater-updated.png,"
echo "  after.png"
installed=$("$app_dir/Lumen_Courier.exe" --version)
echo "Installed: Lumen_Courier.exe beside the updater is version $installed"
say_updater
if [[ $installed != 2.0 ]] || [[ ! -s $app_dir/Lumen_Courier.exe.trust ]] || ! updater_is_new; then
  echo "The updater did not install the signed release 2.0 and its own new build" >&2
  exit 1
fi
