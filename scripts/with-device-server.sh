#!/usr/bin/env bash
# Runs a command with a device server of its own, for one test.
#   with-device-server.sh SERVER KEEP_DIR NAME [--plug PID]... -- command [args...]
# The server listens on 127.0.0.1 with a port folder and a /dev/shm folder of its own;
# the command finds the port in KX_BRIDGE_PORT. The server stops when the command ends.
# When either fails, the server's log is kept as KEEP_DIR/device-server-NAME.log.
# Exits with the command's status, else the server's; 77 (skipped) without a server.
set -uo pipefail
server=$1 keep=$2 name=$3
shift 3
plugs=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do plugs+=("$1"); shift; done
[ $# -gt 0 ] && shift
if [ ! -x "$server" ]; then
  echo "with-device-server: no device server at $server (the native debug build makes it)" >&2
  exit 77
fi
[ ${#plugs[@]} -eq 0 ] && plugs=(--plug A361)
work=$(mktemp -d /tmp/kx-bridge-XXXXXX)
shm=$(mktemp -d /dev/shm/kx-bridge-XXXXXX)
trap 'rm -rf "$work" "$shm"' EXIT
mkfifo "$work/in" "$work/out"
"$server" --port-file "$work/port" --shm "$shm" --stdin "${plugs[@]}" \
  <"$work/in" >"$work/out" 2>"$work/server.log" &
pid=$!
exec 3>"$work/in" 4<"$work/out"
line=""
read -r line <&4 || true
port=${line##*:}
rc=0
if [ -z "$line" ] || [ -z "$port" ]; then
  echo "with-device-server: the server did not start" >&2
  rc=1
else
  KX_BRIDGE_PORT=$port "$@"
  rc=$?
fi
exec 3>&- 4<&-
wait "$pid"
server_rc=$?
if [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ] || [ "$server_rc" -ne 0 ]; then
  cp "$work/server.log" "$keep/device-server-$name.log"
  echo "with-device-server: server exit $server_rc; log kept in $keep/device-server-$name.log:" >&2
  cat "$work/server.log" >&2
fi
[ "$rc" -ne 0 ] && exit "$rc"
exit "$server_rc"
