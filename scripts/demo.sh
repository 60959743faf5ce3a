#!/usr/bin/env bash
# The README's main job, run for real on this machine: a development supervisor (mivo_proc_dev),
# `tarnwell --start`, a look at what runs and what was logged, `tarnwell --stop`, and the
# supervisor stopped again. HOME and every socket live inside the build tree, so nothing touches
# the real home directory; whatever happens, nothing is left running.
#
# Usage: scripts/demo.sh [build dir]   (`make demo` builds first, then calls this)
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
tarnwell="$build_dir/apps/tarnwell/tarnwell"
supervisor="$build_dir/apps/mivo_proc_dev/mivo_proc_dev"
for program in "$tarnwell" "$supervisor" "$build_dir/apps/tarnwell/tarnwell_server" \
               "$build_dir/apps/tarnwell/tarnwell_ui"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is missing; run 'make demo' to build it first" >&2
    exit 1
  fi
done

# A fresh home for every run, inside the build tree.
demo_home="$build_dir/demo-home"
rm -rf "$demo_home"
mkdir -p "$demo_home"
export HOME="$demo_home"
export MIVO_SOCKET_DIR="$demo_home/mivo/var/sockets"
unset MIVO_PROC_SOCKET
socket="$MIVO_SOCKET_DIR/mivo_proc/rpc.sock"
if [ "${#socket}" -gt 100 ]; then
  echo "demo: the socket path $socket is too long for a Unix socket; use a shorter build path" >&2
  exit 1
fi

supervisor_pid=""
stop_supervisor() {
  if [ -n "$supervisor_pid" ] && kill -0 "$supervisor_pid" 2>/dev/null; then
    kill -TERM "$supervisor_pid"
    # It stops every managed process first; their stop timeouts are at most 10 s.
    for _ in $(seq 1 150); do
      kill -0 "$supervisor_pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$supervisor_pid" 2>/dev/null; then
      echo "demo: the supervisor did not stop in time; killing it" >&2
      kill -KILL "$supervisor_pid" 2>/dev/null || true
    fi
    wait "$supervisor_pid" 2>/dev/null || true
  fi
  supervisor_pid=""
}
trap stop_supervisor EXIT

rpc() {  # rpc <method> <params>: one JSON-RPC call to the supervisor, as tarnwell makes it
  curl -sS --unix-socket "$socket" -H 'Content-Type: application/json' \
    -d "{\"jsonrpc\":\"2.0\",\"method\":\"$1\",\"params\":$2,\"id\":1}" http://localhost/rpc
}

step() { printf '\n== %s\n' "$*"; }

step "HOME=$HOME"
step "starting the development supervisor: mivo_proc_dev (listening on $socket)"
"$supervisor" 2>"$demo_home/mivo_proc_dev.stderr" &
supervisor_pid=$!
for _ in $(seq 1 100); do
  rpc service.status '{"name":"tarnwell"}' >/dev/null 2>&1 && break
  if ! kill -0 "$supervisor_pid" 2>/dev/null; then
    cat "$demo_home/mivo_proc_dev.stderr" >&2
    exit 1
  fi
  sleep 0.1
done

step "tarnwell --start"
"$tarnwell" --start

step "the processes the supervisor runs (the stand-ins of tarnwell_server and tarnwell_ui)"
ps -o pid,pgid,etime,args --ppid "$supervisor_pid"

step "service.status as the supervisor answers it"
rpc service.status '{"name":"tarnwell"}'
echo

sleep 0.5  # the logger writes its files every 100 ms
for source in tarnwell mivo_proc/tarnwell_server mivo_proc/tarnwell_ui; do
  step "last log lines of $source ($HOME/mivo/var/logs/$source/)"
  tail -n 4 "$HOME/mivo/var/logs/$source"/*.log
done

step "tarnwell --stop"
"$tarnwell" --stop

step "tarnwell --stop (again)"
"$tarnwell" --stop

step "stopping the supervisor"
stop_supervisor
tail -n 6 "$demo_home/mivo_proc_dev.stderr"

step "left running: nothing"
leftover=$(find "$MIVO_SOCKET_DIR" -type s 2>/dev/null || true)
if [ -n "$leftover" ]; then
  echo "demo: sockets left behind: $leftover" >&2
  exit 1
fi
echo "no socket is left under $MIVO_SOCKET_DIR"
