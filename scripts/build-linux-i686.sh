#!/usr/bin/env bash
# Builds the code that needs no window toolkit and no network (platform's streams and files,
# digest, archive, release, the tools) and its tests as 32-bit Linux programs into build-i686/
# (gcc -m32, Debian's i386 libraries, GoogleTest from its source) and runs the tests through
# CTest: natively where the kernel runs 32-bit programs, otherwise under qemu-i386, which it
# registers with binfmt_misc when it is missing (as root) and takes back when it ends. Says which
# it did. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
source scripts/ia32.sh

stage_start=$SECONDS
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo dpkg --add-architecture i386
  $sudo apt-get update -y
fi
bash scripts/install-deps.sh gcc-multilib g++-multilib zlib1g-dev:i386 libssl-dev:i386 googletest \
  qemu-user-static cmake ninja-build zip unzip strace openssl
echo "i686: dependencies ready in $((SECONDS - stage_start)) s"

ia32_make_runnable i686 || exit 1
# Only for this stage: with qemu registered, every 32-bit program runs, slowly; Wine's 64-bit
# loader, for one, then runs its 32-bit helpers and makes a new prefix in minutes, not seconds.
if ((ia32_registered_here)); then trap ia32_unregister_qemu EXIT; fi
case $ia32_run_mode in
  native) echo "i686: the tests run natively (the kernel runs 32-bit programs)" ;;
  emulated) echo "i686: the tests run under qemu-i386 through binfmt_misc (the kernel has no IA-32 emulation)" ;;
esac

stage_start=$SECONDS
jobs=$(nproc)
corpus=()
if [ -n "${LUMEN_CORPUS_DIR:-}" ]; then corpus=(-DLUMEN_CORPUS_DIR="$LUMEN_CORPUS_DIR"); fi
# Optimised as the other builds, without debug information, whose making is a fair part of the
# compile time and which a failure found here can do without: the 64-bit build of the same code
# is there to debug.
cmake -S . -B build-i686 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEN_PORTABLE_ONLY=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DLUMEN_ALLOW_UNSIGNED=ON -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/linux-i686.cmake" \
  "${corpus[@]}"
cmake --build build-i686 -j"$jobs"
echo "i686: built in $((SECONDS - stage_start)) s"

stage_start=$SECONDS
status=0
(cd build-i686 && ctest --output-on-failure -j"$jobs" --timeout 600) || status=1
echo "i686: tests ran $ia32_run_mode in $((SECONDS - stage_start)) s"
exit "$status"
