#!/usr/bin/env bash
# Times whole runs of `tarnwell --stop` (supervisor answers "exited") and `tarnwell --start`
# (supervisor answers "running") beside curl sending one equivalent POST to the same supervisor,
# and reports each one's peak memory.
#
# Usage: bench/tool/run_tool_bench.sh [build dir]   (configure with -DTARNWELL_BUILD_BENCH=ON)
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
tarnwell="$build_dir/apps/tarnwell/tarnwell"
answering="$build_dir/bench/tool/answering_supervisor"
work=$(mktemp -d)
export HOME="$work/home"
mkdir -p "$HOME"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# start_supervisor <state>: starts an answering supervisor and sets `socket` to its path. (Not run
# in a command substitution: the descriptor that keeps its input open must stay with this shell.)
start_supervisor() {
  local fifo="$work/in.$1" out="$work/out.$1"
  mkfifo "$fifo"
  "$answering" "$1" <"$fifo" >"$out" &
  pids+=($!)
  exec {keep}>"$fifo"   # keeps its standard input open until the script ends
  for _ in $(seq 1 100); do [ -s "$out" ] && break; sleep 0.05; done
  socket=$(head -n 1 "$out")
}

start_supervisor exited
stop_socket=$socket
start_supervisor running
start_socket=$socket
status_body='{"jsonrpc":"2.0","method":"service.status","params":{"name":"tarnwell"},"id":1}'
curl_status() {
  echo "curl --unix-socket $1 -s -H 'Content-Type: application/json' -d '$status_body' http://localhost/rpc"
}

hyperfine --warmup 20 --runs 200 -N \
  -n "tarnwell --stop" "env MIVO_PROC_SOCKET=$stop_socket $tarnwell --stop" \
  -n "tarnwell --start" "env MIVO_PROC_SOCKET=$start_socket $tarnwell --start" \
  -n "curl (one POST)" "$(curl_status "$stop_socket")"

echo
echo "Peak resident memory (kB):"
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
printf '  %-18s %s\n' "tarnwell --stop" "$(MIVO_PROC_SOCKET=$stop_socket peak "$tarnwell" --stop)"
printf '  %-18s %s\n' "tarnwell --start" "$(MIVO_PROC_SOCKET=$start_socket peak "$tarnwell" --start)"
printf '  %-18s %s\n' "curl (one POST)" "$(peak curl --unix-socket "$stop_socket" -s \
  -H 'Content-Type: application/json' -d "$status_body" http://localhost/rpc)"
