# Sourced: which of Wine's loaders starts a Windows program of an architecture, and whether this
# machine can start it.
#
# Debian's `wine` command always starts the 32-bit loader once wine32 is installed, and that loader
# hands 64-bit programs on to the 64-bit one. A kernel built without IA-32 emulation (the kernels
# of some virtual machines are) cannot start a 32-bit program at all, not even that loader; so
# 64-bit programs are started by the 64-bit loader directly, and 32-bit programs cannot run there.

# The loader for i686 or x86_64.
wine_loader() {
  case $1 in
    x86_64) echo /usr/lib/wine/wine64 ;;
    *) echo /usr/lib/wine/wine ;;
  esac
}

source "$(dirname "${BASH_SOURCE[0]}")/ia32.sh"

# True when this machine can start the loader named. The 32-bit loader counts only where 32-bit
# programs run natively: through qemu-i386 a Wine program takes about a minute to start, which
# suits a few runs, not a test suite.
wine_runs() {
  if [ "$1" = "$(wine_loader i686)" ] && [ "$(ia32_mode)" != native ]; then return 1; fi
  "$1" --version >/dev/null 2>&1
}

# The build a Windows program is shown from when none is named: i686, the updater's home, unless
# this machine cannot run it.
wine_default_arch() {
  if wine_runs "$(wine_loader i686)"; then echo i686; else echo x86_64; fi
}

# The architecture of a Windows program, from the machine field of its PE header: i686 or x86_64.
pe_arch() {
  local offset machine
  offset=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  machine=$(od -An -tx2 -j$((offset + 4)) -N2 "$1" | tr -d ' ')
  case $machine in
    8664) echo x86_64 ;;
    *) echo i686 ;;
  esac
}

# Why 32-bit Windows programs cannot run here, once wine_runs has said so of their loader.
wine_cannot_run() {
  if [ "$(ia32_mode)" = emulated ]; then
    echo "this machine runs 32-bit Linux programs only through qemu-i386 (its kernel was built" \
      "without IA-32 emulation), far too slowly for Wine's 32-bit loader to run the test suite"
  else
    echo "this machine cannot start 32-bit Windows programs under Wine: its kernel cannot run" \
      "32-bit Linux programs (it was built without IA-32 emulation), and Wine's 32-bit loader is one"
  fi
}
