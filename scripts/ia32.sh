# Sourced: whether this machine runs 32-bit x86 Linux programs, and how. A kernel with IA-32
# emulation runs them itself ("native"); one built without it (the kernels of some virtual
# machines are) runs them only through qemu-i386 registered with binfmt_misc ("emulated"), some
# ten times slower; otherwise not at all ("none").
#
# The probe is a 32-bit program of 95 bytes that only exits with status 42, written here so that
# telling needs no 32-bit compiler or library.

ia32_entry=/proc/sys/fs/binfmt_misc/qemu-i386

ia32_probe() {
  local probe
  probe=$(mktemp)
  # ELF header, one loadable segment, then: xor ebx,ebx; mov bl,42; mov eax,1 (exit); int 0x80.
  local bytes='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  bytes+='\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  bytes+='\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00'
  bytes+='\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08'
  bytes+='\x5f\x00\x00\x00\x5f\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00'
  bytes+='\x31\xdb\xb3\x2a\xb8\x01\x00\x00\x00\xcd\x80'
  # shellcheck disable=SC2059 # the bytes are the format, so that printf decodes them
  printf "$bytes" >"$probe"
  chmod +x "$probe"
  local status=0
  "$probe" 2>/dev/null || status=$?
  rm -f "$probe"
  ((status == 42))
}

ia32_entry_enabled() {
  [ -e "$ia32_entry" ] && head -n1 "$ia32_entry" | grep -qx enabled
}

# native, emulated or none.
ia32_mode() {
  if ! ia32_probe; then
    echo none
  elif ! ia32_entry_enabled; then
    echo native
  elif [ -w "$ia32_entry" ]; then
    # The probe ran, perhaps through qemu: asked again with qemu's entry off for a moment.
    local mode=emulated
    echo 0 >"$ia32_entry"
    if ia32_probe; then mode=native; fi
    echo 1 >"$ia32_entry"
    echo "$mode"
  else
    echo emulated
  fi
}

# Registers Debian's qemu-i386-static for 32-bit x86 programs (executables and shared objects),
# with the interpreter opened now (F), so that it serves programs in any mount namespace, and
# mounts binfmt_misc first when it is not. Needs root; false when it cannot.
ia32_register_qemu() {
  local qemu=/usr/bin/qemu-i386-static
  [ -x "$qemu" ] || return 1
  if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || return 1
  fi
  if [ -e "$ia32_entry" ]; then
    echo 1 >"$ia32_entry" 2>/dev/null || return 1
  else
    # The magic and mask of qemu's own binfmt configuration for i386.
    echo ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':F' \
      >/proc/sys/fs/binfmt_misc/register 2>/dev/null || return 1
  fi
  ia32_probe
}

# Makes 32-bit programs runnable for the caller, registering qemu where nothing runs them: sets
# ia32_run_mode (native or emulated) and ia32_registered_here (1 when this call registered qemu,
# which the caller takes back with ia32_unregister_qemu when it ends). False, saying why on
# standard error after the prefix $1, when they cannot run at all.
ia32_make_runnable() {
  ia32_registered_here=0
  ia32_run_mode=$(ia32_mode)
  if [ "$ia32_run_mode" = none ]; then
    if ! ia32_register_qemu; then
      echo "$1: this machine runs no 32-bit programs, and qemu-i386 could not be registered" \
        "with binfmt_misc (that needs root and a kernel with binfmt_misc)" >&2
      return 1
    fi
    ia32_registered_here=1
    ia32_run_mode=emulated
  fi
}

# Takes back what ia32_register_qemu registered.
ia32_unregister_qemu() {
  if [ -e "$ia32_entry" ]; then echo -1 >"$ia32_entry" 2>/dev/null || true; fi
}
