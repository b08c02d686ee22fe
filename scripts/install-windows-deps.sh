#!/usr/bin/env bash
# Installs what the Windows build and its tests need on Debian 12: the mingw-w64 cross compilers
# and their zlib, GoogleTest's sources, Wine for 64 and 32 bits (the latter from the i386
# architecture) with its fonts (only recommended by Wine's packages, so never installed with it
# here), the Russian locale the tests run in, Xvfb, and what the HTTP tests' server needs.
# Idempotent and non-interactive.
set -euo pipefail

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  $sudo apt-get update -y
fi

packages=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix
  gcc-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  libz-mingw-w64-dev googletest nlohmann-json3-dev cmake ninja-build
  wine wine64 wine32:i386 fonts-wine locales xvfb xauth
  # The HTTP tests' peer server beside Wine, its certificate, and the TLS library Wine's https
  # runs on.
  python3 openssl libgnutls30 libgnutls30:i386
)
bash "$(dirname "$0")/install-deps.sh" "${packages[@]}"

# The tests run as a Russian system; Wine takes the code pages from the locale.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
  if ! grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'ru_RU.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  fi
  $sudo locale-gen
fi
