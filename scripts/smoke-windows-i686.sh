#!/usr/bin/env bash
# The i686 Windows programs at work on a machine whose kernel cannot run 32-bit programs itself
# (where it can, scripts/build-windows.sh runs their whole test suite instead): Wine's 32-bit
# loader under qemu-i386, registered with binfmt_misc for this script when it is missing (as
# root) and taken back at its end.
#
# 1. zipread.exe over the archives of the corpus that between them carry every tag of its manifest
#    (scripts/corpus_cover.py): the listing, the test and the first entry's bytes, each with its
#    exit status, must be those of the Linux build's zipread.
# 2. One whole update by lumen-updater.exe: release 1.0 of the sample program runs beside it, the
#    sample's release 2.0 is published unsigned on a loopback server at the host the updater is
#    built for; the check, the offer, the question to close the running program and the update
#    go by, answered by the window driver, and then Lumen_Courier.exe must be byte for byte
#    release 2.0, started by the updater.
#
# Every Windows program start costs seconds under qemu, so the programs are started few times:
# the zipread runs go through two command interpreters that share the two cores. Uses the builds
# in build/ (zipread, publish-release) and build-windows/i686/, making what is missing; the prefix
# is made once, in build-windows/i686/wine-prefix-smoke. Says what it compared and how long each
# part took.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/ia32.sh
source scripts/wine-loader.sh
source scripts/demo-common.sh

win=$root/build-windows/i686
corpus_dir=${LUMEN_CORPUS_DIR:-$root/../shared/corpus}
jobs=$(nproc)
part_start=$SECONDS

bash scripts/install-deps.sh qemu-user-static cmake ninja-build python3 zip iproute2
bash scripts/install-windows-deps.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEN_ALLOW_UNSIGNED=ON \
    -DLUMEN_LINE_TABLES_ONLY=ON -DLUMEN_CORPUS_DIR="$corpus_dir" >/dev/null
fi
cmake --build build -j"$jobs" --target zipread publish-release
if [ ! -f "$win/build.ninja" ]; then
  cmake -S . -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEN_ALLOW_UNSIGNED=ON \
    -DLUMEN_LINE_TABLES_ONLY=ON -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-i686.cmake" \
    -DLUMEN_CORPUS_DIR="$corpus_dir" >/dev/null
fi
cmake --build "$win" -j"$jobs" --target zipread lumen-updater lumen-courier-sample-v1 \
  lumen-courier-sample-v2 window-driver
echo "i686 smoke: programs ready in $((SECONDS - part_start)) s"

pids=()
ia32_registered_here=0
cleanup() {
  wineserver -k 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if ((ia32_registered_here)); then ia32_unregister_qemu; fi
}
trap cleanup EXIT

ia32_make_runnable "i686 smoke" || exit 1
# With qemu's address space for 32-bit programs, Wine's 32-bit loader spends about a minute of
# processor time before a program's first instruction (it reserves the space above 2 GiB piece by
# piece, and each piece costs qemu a search of its map); with a space just over the 2 GiB that a
# 32-bit Windows program has anyway it starts in about 4 s, and a prefix is made in under a minute.
export QEMU_RESERVED_VA=0x81000000
echo "i686 smoke: 32-bit programs run $ia32_run_mode"

export WINELOADER
WINELOADER=$(wine_loader i686)
export WINEPREFIX=$win/wine-prefix-smoke WINEDEBUG=-all
# A Russian system, as the updater's users have (ANSI 1251, OEM 866), as in the Windows tests.
export LANG=ru_RU.UTF-8 LC_ALL='' LC_NUMERIC=C
work=$win/smoke
rm -rf "$work"
mkdir -p "$work"
if [[ -z ${DISPLAY:-} ]]; then demo_start_xvfb "$work/display" >/dev/null; fi
# The desktop is made on the display the wineserver starts with, so the display comes first.
wineserver -k 2>/dev/null || true
part_start=$SECONDS
bash scripts/wine-prefix.sh "$WINEPREFIX"
echo "i686 smoke: Wine prefix ready in $((SECONDS - part_start)) s"

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# 1. zipread.exe against zipread, command by command. Each command's output goes to a file named
# by its number, its exit status to the same name with .status; the Windows side runs the same
# commands from two batch files.
part_start=$SECONDS
mkdir -p "$work/linux" "$work/windows"
zipread_exe=$(windows_path "$win/tools/zipread.exe")
batches=("$work/a.bat" "$work/b.bat")
for batch in "${batches[@]}"; do printf '@echo off\r\n' >"$batch"; done
commands=0
described=()
add_command() { # archive index, then zipread's arguments
  local batch=${batches[$(($1 % 2))]} out=$commands status=0 arg args=""
  shift
  build/tools/zipread "$@" </dev/null >"$work/linux/$out" 2>/dev/null || status=$?
  echo "$status" >"$work/linux/$out.status"
  described+=("zipread $*")
  for arg in "$@"; do
    if [[ $arg == /* ]]; then arg=$(windows_path "$arg"); fi
    args+=" \"$arg\""
  done
  printf '"%s"%s <NUL >"%s" 2>NUL\r\n>"%s" echo %%ERRORLEVEL%%\r\n' "$zipread_exe" "$args" \
    "$(windows_path "$work/windows/$out")" "$(windows_path "$work/windows/$out.status")" >>"$batch"
  commands=$((commands + 1))
}
archives=0
while IFS=$'\t' read -r path password; do
  archive=$corpus_dir/$path
  with_password=()
  if [ -n "$password" ]; then with_password=(-p "$password"); fi
  add_command "$archives" list "$archive"
  add_command "$archives" test "$archive" "${with_password[@]}"
  # `test` has extracted every entry against its CRC-32; the first one's bytes are compared too.
  if [ -s "$work/linux/$((commands - 2))" ]; then
    add_command "$archives" extract "$archive" -i 1 "${with_password[@]}"
  fi
  archives=$((archives + 1))
done < <(python3 scripts/corpus_cover.py "$corpus_dir")
batch_pids=()
for batch in "${batches[@]}"; do
  "$WINELOADER" cmd /c "$(windows_path "$batch")" </dev/null >/dev/null 2>&1 &
  batch_pids+=("$!")
done
for pid in "${batch_pids[@]}"; do wait "$pid" || true; done
differ=0
for ((out = 0; out < commands; out++)); do
  if ! cmp -s "$work/linux/$out" "$work/windows/$out" ||
    [ "$(tr -d ' \r\n' <"$work/linux/$out.status")" != \
      "$(tr -d ' \r\n' <"$work/windows/$out.status" 2>/dev/null)" ]; then
    echo "i686 smoke: zipread.exe differs in $work/windows/$out: ${described[out]}" >&2
    differ=$((differ + 1))
  fi
done
if ((differ > 0)); then
  echo "i686 smoke: $differ of $commands zipread.exe commands differ from the Linux build's" >&2
  exit 1
fi
echo "i686 smoke: zipread.exe gave the Linux build's output and status for all $commands" \
  "commands over $archives archives in $((SECONDS - part_start)) s"

# 2. One whole update, in a subshell of its own so that a failed attempt ends only itself.
samples=$win/tests/companion
host_port=$(sed -n 's/^LUMEN_UPDATE_HOST:[A-Z]*=//p' "$win/CMakeCache.txt")
host=${host_port%%:*}
port=80
[[ $host_port == *:* ]] && port=${host_port##*:}
demo_check_port "$host" "$port" "cmake -S . -B $win -DLUMEN_UPDATE_HOST=127.0.0.1:8471"
await_line() { # file, line start, seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q "^$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
update_once() (
  pids=()
  trap 'wineserver -k 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true' EXIT
  part_start=$SECONDS
  demo=$work/update-$1
  mkdir -p "$demo/www/quorvale"
  build/tools/publish-release --unsigned "$samples/lumen-courier-sample-v2.exe" \
    "$demo/www/quorvale" >/dev/null
  cp "$win/app/lumen-updater.exe" "$demo/"
  cp "$samples/lumen-courier-sample-v1.exe" "$demo/Lumen_Courier.exe"
  demo_start_server "$host" "$port" "$demo/www" "$demo/server.log" --pace 0
  drive() {
    echo "$((SECONDS - part_start)) s: window-driver $*" >&2
    "$WINELOADER" "$win/tests/gui/window-driver.exe" "$@" </dev/null
  }
  log=$demo/Lumen_Courier.exe.log
  (cd "$demo" && exec "$WINELOADER" Lumen_Courier.exe) >/dev/null 2>&1 &
  pids+=("$!")
  if ! await_line "$log" "started 1.0" 120; then
    echo "i686 smoke: release 1.0 did not start" >&2
    exit 1
  fi
  (cd "$demo" && exec "$WINELOADER" lumen-updater.exe) >/dev/null 2>&1 &
  updater_pid=$!
  pids+=("$updater_pid")
  # The tests' build has no root keys, and its caption says so.
  window="Модуль обновления (без проверки подписи)"
  drive await "$window"
  drive click "$window" "Проверить наличие обновлений"
  drive await "Информация"
  drive answer "Информация" yes
  question=$(drive text "Внимание")
  [[ $question == *"Закрыть?"* ]] || {
    echo "i686 smoke: the updater reported a failure instead of asking to close: $question" >&2
    exit 1
  }
  drive answer "Внимание" yes
  demo_await_updater_exit "$updater_pid" 120
  if ! await_line "$log" "started 2.0" 60; then
    echo "i686 smoke: release 2.0 was not started" >&2
    exit 1
  fi
  if ! cmp -s "$demo/Lumen_Courier.exe" "$samples/lumen-courier-sample-v2.exe"; then
    echo "i686 smoke: Lumen_Courier.exe beside the updater is not release 2.0" >&2
    exit 1
  fi
  if ! grep -q "\"GET /quorvale/Lumen_Courier.zip " "$demo/server.log"; then
    echo "i686 smoke: the server's log shows no download of the archive:" >&2
    cat "$demo/server.log" >&2
    exit 1
  fi
  echo "i686 smoke: lumen-updater.exe replaced release 1.0 by 2.0 over HTTP and started it in" \
    "$((SECONDS - part_start)) s"
)
# qemu-user now and then fails a many-threaded program for faults of its own: in two of ten
# runs here the updater process died of a segmentation fault under qemu (a fault of the program's
# own would have reached Wine as an exception, and its crash handler), and the same update passed
# on the next start. Further attempts tell that from a fault of the updater's, which fails them all.
for attempt in 1 2 3; do
  if update_once "$attempt"; then break; fi
  if ((attempt == 3)); then
    echo "i686 smoke: the update failed three times" >&2
    exit 1
  fi
  echo "i686 smoke: the update failed (above); once more, in case qemu was at fault" >&2
done
