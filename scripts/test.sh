#!/usr/bin/env bash
# Installs what is missing, builds everything into build/ and runs every test through CTest; then
# builds the code without toolkit or network as 32-bit programs and runs its tests (build-i686/);
# then fuzzes the reader for 20 s per target (build-fuzz/, clang) and runs every test again
# built with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/); then builds the Windows
# programs and tests with mingw-w64 and runs them under Wine (scripts/build-windows.sh). Any
# failure, finding or sanitizer report fails the run. Each stage says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
stage_start=$SECONDS
stage_done() {
  echo "== $1 took $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}
bash scripts/install-deps.sh
stage_done "installing the Linux dependencies"
jobs=$(nproc)
# A checkout that is not beside the shared folder names the archive corpus in LUMEN_CORPUS_DIR.
corpus=()
if [ -n "${LUMEN_CORPUS_DIR:-}" ]; then corpus=(-DLUMEN_CORPUS_DIR="$LUMEN_CORPUS_DIR"); fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEN_ALLOW_UNSIGNED=ON \
  -DLUMEN_LINE_TABLES_ONLY=ON "${corpus[@]}"
cmake --build build -j"$jobs"
stage_done "the Linux build"
(cd build && ctest --output-on-failure -j"$jobs")
stage_done "the Linux tests"

# The home platform's word size: the code without toolkit or network as 32-bit programs, run
# natively or under qemu-i386 (scripts/build-linux-i686.sh says which).
bash scripts/build-linux-i686.sh
stage_done "the 32-bit Linux build and tests"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEN_SANITIZE=ON -DLUMEN_ALLOW_UNSIGNED=ON \
  -DLUMEN_BUILD_BENCH=OFF -DLUMEN_LINE_TABLES_ONLY=ON "${corpus[@]}"
cmake --build build-asan -j"$jobs"
stage_done "the sanitizer build"

fuzz_status=0
bash scripts/fuzz.sh "${LUMEN_FUZZ_SECONDS:-20}" || fuzz_status=$?
stage_done "fuzzing"

# Every report stops the test that caused it; leaks are reported at each test process's exit, and
# the programs the tests start (the updater, the sample companion) inherit the same settings.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan-suppressions.txt:print_suppressions=0"
(cd build-asan && ctest --output-on-failure -j"$jobs")
stage_done "the sanitizer tests"

# The Windows stage installs its own dependencies (mingw-w64, Wine, the Russian locale) and
# reports its own stages.
env -u ASAN_OPTIONS -u UBSAN_OPTIONS -u LSAN_OPTIONS bash scripts/build-windows.sh
stage_done "the Windows build and tests"
if ((fuzz_status != 0)); then
  echo "fuzzing found a fault (see above)" >&2
  exit "$fuzz_status"
fi
