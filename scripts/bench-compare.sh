#!/usr/bin/env bash
# Whole-program comparison of zipread against unzip, bsdtar and 7z on the same three archives: a
# large shared library of the system zipped by Info-ZIP zip -9 (LUMEN_BENCH_EXECUTABLE, default
# libLLVM-14), and one entry of 256 MiB of the benchmarks' mixed sample data, deflated (zip -6)
# and stored. Builds Release into build-rel/, runs the readers in turn RUNS times (default 5),
# alternating so that a busy moment weighs on all of them, each writing the entry to /dev/null,
# and prints the median wall and CPU (user + sys) time, each reader's CPU relative to zipread's,
# zipread's CPU relative to the fastest other reader, and the peak resident memory from GNU time.
# Usage: scripts/bench-compare.sh [WORK-DIR]   (default: a temporary folder, removed at the end)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${RUNS:-5}
executable=${LUMEN_BENCH_EXECUTABLE:-/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1}

for tool in zip unzip bsdtar 7z /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMEN_BUILD_TESTS=OFF -DLUMEN_ALLOW_UNSIGNED=ON >/dev/null
cmake --build build-rel --target zipread lumen_sample_data -j2 >/dev/null
zipread=build-rel/tools/zipread
[ -x "$zipread" ] || { echo "zipread was not built" >&2; exit 1; }

if [ $# -ge 1 ]; then
  work=$1
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
name=sample.bin
if [ ! -f "$work/$name" ]; then build-rel/bench/lumen_sample_data "$work/$name"; fi
( cd "$work" && { [ -f deflate.zip ] || zip -q -6 deflate.zip "$name"; } &&
  { [ -f stored.zip ] || zip -q -0 stored.zip "$name"; } )
payload=libpayload.so
if [ ! -f "$work/executable.zip" ]; then
  cp "$executable" "$work/$payload"
  ( cd "$work" && zip -q -9 executable.zip "$payload" )
fi

# One run: "wall cpu maxrss_kib" of the command, its output discarded.
measure() {
  local out
  out=$(/usr/bin/time -f '%e %U %S %M' "$@" 2>&1 >/dev/null | tail -n1)
  read -r wall user sys rss <<<"$out"
  echo "$wall $(echo "$user + $sys" | bc -l) $rss"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

readers=("zipread extract" "unzip -p" "bsdtar -xOf" "7z e -so")
command_of() {
  case $1 in
    "zipread extract") echo "$zipread extract" ;;
    *) echo "$1" ;;
  esac
}

echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in executable deflate stored; do
  archive="$work/$kind.zip"
  entry_name=$name
  [ "$kind" = executable ] && entry_name=$payload
  size=$(stat -c %s "$archive")
  entry=$(stat -c %s "$work/$entry_name")
  declare -A walls=() cpus=() rss=()
  for ((i = 0; i < runs; i++)); do
    for reader in "${readers[@]}"; do
      read -r w c r <<<"$(measure $(command_of "$reader") "$archive" "$entry_name")"
      walls[$reader]+="$w "
      cpus[$reader]+="$c "
      if [ -z "${rss[$reader]:-}" ] || ((r > rss[$reader])); then rss[$reader]=$r; fi
    done
  done
  echo
  echo "$kind.zip: archive $((size >> 20)) MiB, entry $((entry >> 20)) MiB; median of $runs alternated runs"
  printf '| %-16s | %8s | %8s | %9s | %12s |\n' reader "wall s" "CPU s" "CPU/ours" "max RSS MiB"
  printf '|%s|%s|%s|%s|%s|\n' ------------------ ---------- ---------- ----------- --------------
  oc=$(tr ' ' '\n' <<<"${cpus["zipread extract"]}" | grep . | median)
  fastest=""
  for reader in "${readers[@]}"; do
    w=$(tr ' ' '\n' <<<"${walls[$reader]}" | grep . | median)
    c=$(tr ' ' '\n' <<<"${cpus[$reader]}" | grep . | median)
    printf '| %-16s | %8.2f | %8.2f | %9.2f | %12d |\n' "$reader" "$w" "$c" \
      "$(echo "$c / $oc" | bc -l)" $((rss[$reader] / 1024))
    if [ "$reader" != "zipread extract" ]; then
      if [ -z "$fastest" ] || (($(echo "$c < $fastest" | bc -l))); then fastest=$c; fi
    fi
  done
  echo "zipread CPU / fastest other reader's: $(printf '%.2f' "$(echo "$oc / $fastest" | bc -l)")"
  limit=$((16 * 1024 + size / 1024))
  verdict=within
  ((rss["zipread extract"] <= limit)) || verdict=OVER
  echo "zipread peak memory $((rss["zipread extract"] / 1024)) MiB; 16 MiB + the archive's pages = $((limit / 1024)) MiB: $verdict"
  unset walls cpus rss
done
