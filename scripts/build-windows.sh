#!/usr/bin/env bash
# Builds the Windows programs and tests with mingw-w64 (i686, then x86_64) into build-windows/<arch>/
# and runs the tests under Wine through CTest, each build folder in a Wine prefix of its own with a
# Russian system (ANSI 1251, OEM 866), on a private Xvfb for the tests that open windows.
# Installs what it needs first. Arguments: the architectures to build (default: i686 x86_64).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
archs=("$@")
if ((${#archs[@]} == 0)); then archs=(i686 x86_64); fi

stage_start=$SECONDS
bash scripts/install-windows-deps.sh
echo "windows: dependencies ready in $((SECONDS - stage_start)) s"

jobs=$(nproc)
corpus=()
if [ -n "${LUMEN_CORPUS_DIR:-}" ]; then corpus=(-DLUMEN_CORPUS_DIR="$LUMEN_CORPUS_DIR"); fi

# One X server for all the Windows tests: Wine needs a display for any window, and the tests'
# windows must not land on the desktop of whoever runs this.
xvfb_pid=""
prefixes=()
cleanup() {
  for prefix in "${prefixes[@]}"; do WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
display=""
for n in $(seq 90 189); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
    if kill -0 "$xvfb_pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
      display=":$n"
      break
    fi
    xvfb_pid=""
  fi
done
if [ -z "$display" ]; then
  echo "windows: no free display for Xvfb" >&2
  exit 1
fi
export DISPLAY=$display

source scripts/wine-loader.sh
status=0
not_run=()
for arch in "${archs[@]}"; do
  build="build-windows/$arch"
  stage_start=$SECONDS
  WINELOADER=$(wine_loader "$arch")
  export WINELOADER
  runs=1
  wine_runs "$WINELOADER" || runs=0
  if ((runs == 0)) && [ "$arch" != i686 ]; then
    echo "windows $arch: Wine's loader $WINELOADER does not start" >&2
    status=1
    continue
  fi
  # RelWithDebInfo (-O2) as on Linux: mingw's GCC 12 at Release's -O3 reports false overlaps in
  # std::string's inlined copies (-Wrestrict), which warnings-as-errors turns into failures.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEN_ALLOW_UNSIGNED=ON \
    -DLUMEN_LINE_TABLES_ONLY=ON \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/mingw-$arch.cmake" "${corpus[@]}"
  if ((runs == 0)); then
    # No 32-bit program runs natively here: the programs are built, and the tests, which could
    # only be built, are reported as not run, loudly, rather than as hundreds of failures that say
    # nothing of the programs. The smoke test below runs the programs under qemu instead.
    cmake --build "$build" -j"$jobs" --target lumen-updater zipread lumen-courier-sample-v1 \
      lumen-courier-sample-v2 window-driver
    echo "windows $arch: programs built in $((SECONDS - stage_start)) s"
    echo "windows $arch: TESTS NOT BUILT OR RUN: $(wine_cannot_run)" >&2
    not_run+=("$arch")
    continue
  fi
  cmake --build "$build" -j"$jobs"
  echo "windows $arch: built in $((SECONDS - stage_start)) s"

  stage_start=$SECONDS
  prefix="$source_dir/$build/wine-prefix"
  prefixes+=("$prefix")
  # Makes the prefix once and starts its wineserver before CTest, so that no Wine background
  # process holds CTest's output open.
  bash scripts/wine-prefix.sh "$prefix"
  (cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 600) || status=1
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  echo "windows $arch: tests ran in $((SECONDS - stage_start)) s"
done
if ((${#not_run[@]} > 0)); then
  echo "windows: test suites not run on this machine: ${not_run[*]} (see above)" >&2
fi
# The home platform's programs run at least a few times everywhere: after the x86_64 tests, so
# that those make their prefix without the qemu entry the smoke test registers.
if [[ " ${not_run[*]} " == *" i686 "* ]]; then
  stage_start=$SECONDS
  bash scripts/smoke-windows-i686.sh || status=1
  echo "windows i686: smoke test under qemu in $((SECONDS - stage_start)) s"
fi
exit "$status"
