#!/usr/bin/env bash
# Makes the Wine prefix given as $1 ready for the Windows tests, once: a Russian system (ANSI
# 1251, OEM 866, from the locale the programs run in), Wine's own fonts in the Fonts folder so that
# Tahoma is Tahoma, and a virtual desktop so that windows get title bars under a bare Xvfb.
# Later calls only make sure the prefix's wineserver runs, started with no terminal or pipe of
# the caller's: Wine's background processes outlive the program that woke them and would
# otherwise hold the caller's output open (CTest waits for that pipe to close).
# The prefix is made by the loader in WINELOADER (scripts/wine-loader.sh), by `wine` if unset.
set -euo pipefail
prefix=$1
export WINEPREFIX=$prefix WINEDEBUG=-all
loader=${WINELOADER:-wine}
mkdir -p "$(dirname "$prefix")"
log=$prefix.log

make_prefix() {
  rm -rf "$prefix" &&
    "$loader" wineboot --init 9>&- </dev/null >"$log" 2>&1 &&
    cp /usr/share/wine/fonts/* "$prefix/drive_c/windows/Fonts/" >>"$log" 2>&1 &&
    "$loader" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f \
      9>&- </dev/null >>"$log" 2>&1 &&
    "$loader" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f \
      9>&- </dev/null >>"$log" 2>&1 &&
    wineserver -w 9>&-
}

if [ ! -e "$prefix/.lumen-ready" ]; then
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -e "$prefix/.lumen-ready" ]; then
    # Making a prefix on a loaded machine now and then ends with an error from one of Wine's own
    # steps (status 53 once, in a run whose other prefix was made without one); a failed prefix
    # is made anew, three times at most.
    for attempt in 1 2 3; do
      if make_prefix; then
        touch "$prefix/.lumen-ready"
        break
      fi
      echo "wine-prefix.sh: making $prefix failed (attempt $attempt of 3); the last of its log:" >&2
      tail -n 5 "$log" | sed 's/^/  /' >&2
      wineserver -k 9>&- 2>/dev/null || true
      if [ "$attempt" -eq 3 ]; then exit 1; fi
    done
  fi
  exec 9>&-
fi

# Kept 60 s after the last program ends, so a test run pays the start-up once. The program run
# only wakes the server; whether it works is for the tests to show.
if wineserver -p60 </dev/null >/dev/null 2>&1; then
  "$loader" cmd /c exit </dev/null >/dev/null 2>&1 || true
fi
