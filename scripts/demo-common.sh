# shellcheck shell=bash
# What the demos for Linux and Windows share, sourced by them: the demo's keys and its signed
# release, the check that the release server's port is free, the release server and the private X
# server. Processes it starts go into the caller's array `pids`, which the caller ends on exit.

# The demo's own keys, in $1: a root key pair, whose public half is built into the demo's updater
# and which signs the key set, and a release key pair, which that key set names and which signs
# the releases. Made once, kept in the demo's build folder, never served; a publisher makes theirs
# offline the same way. Sets `keys`.
demo_keys() {
  local name
  keys=$1
  mkdir -p "$keys"
  for name in root-key release-key; do
    if [[ ! -s $keys/$name.pem || ! -s $keys/$name.pub.pem ]]; then
      (umask 077 && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 \
        -out "$keys/$name.pem" 2>/dev/null)
      openssl pkey -in "$keys/$name.pem" -pubout -out "$keys/$name.pub.pem"
      echo "Made the demo's ${name%-key} key pair in $keys"
    fi
  done
}

# Publishes program $2 with publish-release $1 into folder $3 as the demo's release: key set 1,
# signed by the demo's root key and naming its release key, then the release signed with that key.
# The folder is made anew on every run, and the demo starts its series anew with it (the old
# program's trusted state goes too, so serial 1 is new to it); a new series starts only where
# there is no publisher state, so the one the last run left beside the release key goes first.
# The key set is made and signed anew as well, so that it never expires under a demo kept for
# longer than its year. Arguments after the folder go to the publish (builds of the updater).
demo_publish() {
  local tool=$1 program=$2 folder=$3
  shift 3
  rm -f "$keys/keyset.1" "$keys/release-key.pem.state"
  "$tool" --make-keyset --version 1 --root-threshold 1 --root "demo-root=$keys/root-key.pub.pem" \
    --release-threshold 1 --release "demo-release=$keys/release-key.pub.pem" \
    --sign "demo-root=$keys/root-key.pem" "$keys/keyset.1" >/dev/null
  "$tool" --key "$keys/release-key.pem" --key-id demo-release --new-series \
    --keyset "$keys/keyset.1" "$@" "$program" "$folder" >/dev/null
}

# The name of the archive the signed release metadata in folder $1 names: the one the updater
# fetches.
demo_signed_archive() {
  local sha256
  sha256=$(sed -n 's/^archive-sha256 \([0-9a-f]\{64\}\)$/\1/p' "$1/Lumen_Courier.release")
  [[ -n $sha256 ]] || { echo "No archive-sha256 in $1/Lumen_Courier.release" >&2; exit 1; }
  echo "$1/Lumen_Courier-$sha256.zip"
}

# Another server on the port would answer in place of the demo's, and the updater would then
# fail for reasons that have nothing to do with it. $1 host, $2 port, $3 the command that builds
# for another address.
demo_check_port() {
  local listeners
  listeners=$(ss -Hltnp "sport = :$2" 2>/dev/null |
    awk -v host="$1" '{ a = $4; sub(/:[0-9]+$/, "", a); gsub(/[][]/, "", a);
      if (a == host || a == "0.0.0.0" || a == "*" || a == "::" || a == "::ffff:" host) print }')
  if [[ -n $listeners ]]; then
    {
      echo "Port $2 on $1 is already taken, so the demo cannot serve the release there:"
      echo "$listeners"
      echo "Stop that program, or build the updater for another address, e.g."
      echo "  $3"
    } >&2
    exit 1
  fi
}

# Serves folder $3 on $1:$2, its log in $4, the server's further options after; returns once it
# listens. Sets `server`.
demo_start_server() {
  local host=$1 port=$2 www=$3 server_log=$4 i
  shift 4
  python3 scripts/demo_server.py "$host" "$port" "$www" "$@" >"$server_log" 2>&1 &
  server=$!
  pids+=("$server")
  for ((i = 0; ; i++)); do
    if ! kill -0 "$server" 2>/dev/null; then
      echo "The release server could not listen on $host:$port:" >&2
      cat "$server_log" >&2
      exit 1
    fi
    grep -qs "^listening on" "$server_log" && break
    ((i < 100)) || { echo "The release server did not start on $host:$port" >&2; exit 1; }
    sleep 0.1
  done
}

# A private X server for a run without a display; its number goes to the file $1. Exports DISPLAY.
demo_start_xvfb() {
  local i
  Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$1" 2>/dev/null &
  pids+=("$!")
  for ((i = 0; ; i++)); do
    [[ -s $1 ]] && break
    ((i < 100)) || { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
  done
  DISPLAY=:$(tr -d '\n' <"$1")
  export DISPLAY
  echo "No display: running on Xvfb $DISPLAY"
}

# Ends the demo unless the updater (process $1) has finished its update within $2 seconds.
demo_await_updater_exit() {
  local pid=$1 tenths=$(($2 * 10)) i
  for ((i = 0; i < tenths; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  echo "The updater did not finish the update" >&2
  exit 1
}
